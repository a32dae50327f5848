#pragma once

#include <string>

#include "support/child_run.h"

// How tests start the installer and the publishing tool. By default: this tree's test builds
// with the system's libraries. CTest registers the whole runs once more under each library
// set (tests/CMakeLists.txt), which CORVANE_TEST_LIBRARY_SET names; under any set the
// release builds as players and makers get them (with the test settings) are run:
//   system             with the system's libraries
//   library-path:DIR   with the libraries in DIR first (LD_LIBRARY_PATH, which the
//                      programs' children inherit)
//   root:DIR           through the loader of the system root DIR, with that root's libraries
//                      (its C library, libcurl, OpenSSL); files, servers and the children the
//                      program starts stay the host's
namespace corvane::test_support {

enum class Program { installer, publish_tool };

// Sets options.argv to start the program under the test's library set (the program's own
// arguments go after it) and adds the environment that the set needs. `test_build` is this
// tree's test build of it. Throws when the set is not known or its folder is not there: the
// system's libraries instead would pass for the wrong reason.
void start_program(ChildOptions& options, Program program, const std::string& test_build);

// Where the set's libcurl and C library must be loaded from; empty for the system's.
struct LibrarySetFolders {
    std::string curl;
    std::string c_library;
};
[[nodiscard]] LibrarySetFolders library_set_folders();

} // namespace corvane::test_support
