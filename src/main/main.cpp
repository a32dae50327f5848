#include "core/process_preparation.h"
#include "main/setup_run.h"

// Arguments are ignored: the installer has no options.
int main()
{
    corvane::prepare_process();
    return corvane::run_setup();
}
