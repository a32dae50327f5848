#include "install/pipeline.h"

#include "main/work_dir.h"

namespace corvane {

Result<> run_install_pipeline(StatusConsole&)
{
    const WorkDir work_dir = TRY(WorkDir::create());
    return {};
}

} // namespace corvane
