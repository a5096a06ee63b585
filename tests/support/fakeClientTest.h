// A test fixture whose NewClient hands out fake clients answering from `script_`, with the
// console read from `in_` and written to `out_`.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <sstream>

#include "common/console.h"
#include "quarnLib/client.h"
#include "quarnLib/clientFactory.h"
#include "quarnLib/fakeClient.h"

namespace quarn::testsupport {

class FakeClientTest : public ::testing::Test {
 protected:
  FakeClientTest() : factory_(lib::FakeClientFactory(script_)), streams_(&in_, &out_) {}

  std::shared_ptr<lib::FakeClientScript> script_ = std::make_shared<lib::FakeClientScript>();
  lib::ScopedClientFactory factory_;
  std::istringstream in_;
  std::ostringstream out_;
  console::ScopedStreams streams_;
};

}  // namespace quarn::testsupport
