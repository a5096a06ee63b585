// The five products in one table: names, manifest, container and files of each.
// Code that differs per product reads the row here instead of keeping a list of
// its own; a new product is one more row.
#pragma once

#include <string>
#include <vector>

namespace quarn::constants {

struct ProductRow {
  const char* key;                       // group name and product key: "pelmar"
  const char* displayName;               // "Pelmar"
  const char* initMenuLine;              // the product's line in the init menu: "4. Pelmar"
  int searchRank;                        // place among the default manifests looked for, first 0
  int editorRank;                        // place among the sections the editor names on a mismatch, first 0
  const char* manifestSection;           // top-level manifest section naming the product
  const char* manifestName;              // default manifest file name
  const std::string& (*manifestPath)();  // the default manifest beside the executable
  const char* containerName;             // "pelmar"
  const char* groupText;                 // short and long help of the product's group
  const char* containerLog;              // the container's log file while a deployment fails, "" for none
  const char* logBundle;                 // the bundle of that log file
  const char* setupScript;               // the host set-up script init places in `scripts`, "" for none
  const char* archiveCopy;               // an image archive's name in the host's scratch folder
};

// Every product in the order of the init menu (Ferrow, Orvalt, Sarnex, Pelmar, Dovrel).
const std::vector<ProductRow>& Products();
// The row of `key`, or nullptr.
const ProductRow* FindProduct(const std::string& key);
// The row whose container is `containerName`, or nullptr.
const ProductRow* FindProductByContainer(const std::string& containerName);
// The products in the order the default manifests are looked for.
std::vector<const ProductRow*> ProductsBySearchRank();
// The products in the order the editor looks for a section on a mismatch.
std::vector<const ProductRow*> ProductsByEditorRank();

}  // namespace quarn::constants
