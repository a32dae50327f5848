/*
 * Runs two desktop tools one after the other, each waited for before the next starts, and drops
 * both results so that a desktop without them still gets its installation.
 */
#include "install/desktop/url_scheme_registration.h"

#include "install/desktop/quiet_run.h"

namespace corvane {

void register_url_scheme(const InstalledLayout& layout)
{
    SpawnOptions database;
    database.program = "update-desktop-database";
    database.arguments = {layout.entry_folder.native()};
    database.lookup = ProgramLookup::search_path;
    (void)run_quietly(std::move(database));

    SpawnOptions handler;
    handler.program = "xdg-mime";
    // The entry is given by file name, not by path.
    handler.arguments = {"default", "corvane-launcher.desktop", "x-scheme-handler/corvane"};
    handler.lookup = ProgramLookup::search_path;
    (void)run_quietly(std::move(handler));
}

} // namespace corvane
