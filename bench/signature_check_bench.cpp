// signature_check_bench INSTALLER_FILE SIGNATURE_TEXT_FILE
// Runs the signature check stage once, as the installer would, with the update key of the
// build it is linked with (the test key). Exit status 0 when the signature holds, else 1
// with the failure text on standard error. Driven by signature_check_bench.sh.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "install/verify/signature_check.h"

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "usage: signature_check_bench INSTALLER_FILE SIGNATURE_TEXT_FILE\n";
        return 2;
    }
    std::ifstream signature_file(argv[2], std::ios::binary);
    std::ostringstream signature_text;
    signature_text << signature_file.rdbuf();
    if (!signature_file) {
        std::cerr << "cannot read " << argv[2] << "\n";
        return 2;
    }
    corvane::StatusConsole console(stdout);
    const auto result = corvane::SignatureCheck::run(console, signature_text.str(), argv[1]);
    if (!result) {
        std::cerr << result.error().message << "\n";
        return 1;
    }
    return 0;
}
