/*
 * Holds the fixed table of the five products, looks rows up by key or by container name, and lists
 * them in either of two rank orders. The table is a function-local static built on first use, so
 * pointers into it stay valid for the rest of the process. byRank sorts a vector of pointers and
 * leaves the table's own order untouched.
 */
#include "constants/products.h"

#include <algorithm>

#include "constants/constants.h"

namespace quarn::constants {

namespace {

// Taking a pointer to an int member of ProductRow lets both rank lists share this code.
// stable_sort keeps table order among equal ranks.
std::vector<const ProductRow*> byRank(int ProductRow::*rank) {
  std::vector<const ProductRow*> out;
  for (const ProductRow& row : Products()) out.push_back(&row);
  std::stable_sort(out.begin(), out.end(),
                   [rank](const ProductRow* a, const ProductRow* b) { return a->*rank < b->*rank; });
  return out;
}

}  // namespace

const std::vector<ProductRow>& Products() {
  // The manifest-path entries hold the addresses of the accessor functions rather than strings, so
  // building the table does not compute the install layout.
  static const std::vector<ProductRow> table = {
      {"ferrow", "Ferrow", "1. Ferrow", 0, 1, "ferrow_server", FerrowManifestName, &FerrowManifestPath,
       FerrowContainerName, "CLI to deploy and manage Ferrow containers", "vpnserver.log",
       FerrowLogBundleName, "", "fr_image.tar.gz"},
      {"orvalt", "Orvalt", "2. Orvalt", 2, 2, "orvalt_policy_engine", OrvaltManifestName, &OrvaltManifestPath,
       OrvaltContainerName, "CLI to deploy and manage Orvalt containers", "orvalt-pe.log",
       OrvaltLogBundleName, "", "orvalt_image.tar.gz"},
      {"sarnex", "Sarnex", "3. Sarnex", 1, 4, "sarnex", SarnexManifestName, &SarnexManifestPath,
       SarnexContainerName, "CLI to deploy and manage Sarnex container", "sarnex.log", SarnexLogBundleName,
       "", "sx_image.tar.gz"},
      {"pelmar", "Pelmar", "4. Pelmar", 3, 3, "pelmar", PelmarManifestName, &PelmarManifestPath,
       PelmarContainerName, "CLI to deploy and manage Pelmar containers", "pelmar.log", PelmarLogBundleName,
       PelmarSetupScriptName, "pelmar_image.tar.gz"},
      {"dovrel", "Dovrel", "5. Dovrel", 4, 0, "dovrel", DovrelManifestName, &DovrelManifestPath,
       DovrelContainerName, "CLI to deploy and manage Dovrel containers", "dovrel.log", DovrelLogBundleName,
       DovrelSetupScriptName, "dovrel_image.tar.gz"},
  };
  return table;
}

const ProductRow* FindProduct(const std::string& key) {
  for (const ProductRow& row : Products())
    if (key == row.key) return &row;
  return nullptr;
}

const ProductRow* FindProductByContainer(const std::string& containerName) {
  // The comparison is exact and case-sensitive, with no trimming.
  for (const ProductRow& row : Products())
    if (containerName == row.containerName) return &row;
  return nullptr;
}

std::vector<const ProductRow*> ProductsBySearchRank() {
  return byRank(&ProductRow::searchRank);
}

std::vector<const ProductRow*> ProductsByEditorRank() {
  return byRank(&ProductRow::editorRank);
}

}  // namespace quarn::constants
