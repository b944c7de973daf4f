// One store operation in a process of its own, for the write-path
// benchmarks: each measured Save or Load starts and ends like the cp it is
// compared with, so neither side is helped by a warm process.
//
//   vc_store_op save TARGET VERSIONS_DIR FOLDER_NAME
//   vc_store_op load VERSION_FILE TARGET VERSIONS_DIR
//
// Exits 0 on success; otherwise prints the error and exits 1.
#include <cstdio>
#include <cstring>
#include <string>

#include "store/version_ops.h"

int main(int argc, char** argv) {
    std::error_code ec;
    if (argc == 5 && std::strcmp(argv[1], "save") == 0) {
        ec = save_version_copy(argv[2], argv[3], argv[4]);
    } else if (argc == 5 && std::strcmp(argv[1], "load") == 0) {
        ec = restore_version_copy(argv[2], argv[3], argv[4]);
    } else {
        std::fprintf(stderr, "usage: vc_store_op save TARGET VERSIONS FOLDER | load VERSION TARGET VERSIONS\n");
        return 2;
    }
    if (ec) std::fprintf(stderr, "vc_store_op: %s\n", error_text(ec).c_str());
    return ec ? 1 : 0;
}
