#include "install/pipeline.h"

#include "install/fetch/build_list.h"
#include "install/fetch/http_client.h"
#include "main/work_dir.h"

namespace corvane {

Result<> run_install_pipeline(StatusConsole& console)
{
    const WorkDir work_dir = TRY(WorkDir::create());
    const HttpClient client = TRY(HttpClient::create());
    TRY(BuildList::find_build(console, client));
    return {};
}

} // namespace corvane
