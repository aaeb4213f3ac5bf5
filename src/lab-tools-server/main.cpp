#include <csignal>
#include <string>
#include <vector>

#include "ToolsCommand.h"

int main(int argc, char** argv)
{
    // A reader that went away must give a write error, not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    return tollin::ToolsCommand::main(std::vector<std::string>(argv, argv + argc));
}
