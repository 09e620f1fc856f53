// The product folders of a storage.
#include <errno.h>
#include <stdio.h>
#include <sys/stat.h>

#include <string>

#include "app_log.h"
#include "mass_storage.h"
#include "ozl/ozl_board.h"
#include "qxdiscovery/qxdiscovery.h"

namespace
{

// An existing folder is fine, other failures are only logged. One level is made per call, so the
// parent must exist.
void make_folder(const std::string &board_path)
{
    if (mkdir(ozl::board_path(board_path).c_str(), 0777) != 0 && errno != EEXIST)
        APP_LOG(MassStorage, 1, "Could not create dir : %s", board_path.c_str());
}

} // namespace

extern "C" {

void MassStorage_Make_Product_Folders(uint32_t product, const char *root, const char *extra)
{
    if (root == nullptr)
        return;
    char folder[30] = "";
    QXDISCOVERY_getProductPathName(product, folder, sizeof folder);
    std::string product_root = std::string(root) + "/" + folder + "/";
    // Made before its subfolders, which cannot be created without it. A root that already ends in
    // "/" merely gives a double slash.
    make_folder(product_root);
    // A null extra is skipped by the test below.
    for (const char *name : {"media/", "volara/", "thumb/", extra})
        if (name != nullptr)
            make_folder(product_root + name);
}

} // extern "C"
