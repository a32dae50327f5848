// corvane-publish APPIMAGE VERSION SECRET_KEY URL
// Signs a launcher build and prints the build-list document that the installer built in the
// same build folder accepts. Messages go to standard error, the document to standard output.
#include <cstdio>
#include <string>

#include "core/terminal_text.h"
#include "main/process_start.h"
#include "publish/publish.h"

int main(int argc, char** argv)
{
    corvane::prepare_process();
    if (argc != 5) {
        corvane::write_terminal_text(stderr, "использование: corvane-publish ФАЙЛ.AppImage ВЕРСИЯ СЕКРЕТНЫЙ_КЛЮЧ АДРЕС\n");
        return 2;
    }
    corvane::StatusConsole console(stderr);
    const auto document = corvane::publish_build(console, {argv[1], argv[2], argv[3], argv[4]});
    if (!document) {
        corvane::write_terminal_text(stderr, document.error().message + "\n");
        return 1;
    }
    std::fputs(document->c_str(), stdout);
    return 0;
}
