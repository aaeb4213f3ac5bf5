/*
 * Starts a child process with its input and output on pipes and trades newline-ended messages with
 * it. Bytes read beyond one line wait in a buffer for the next receive, so answers come back in
 * the order written. Destruction closes the child's input before waiting for its exit.
 */
#pragma once

// One `tollin-tools` process on two pipes, for the benchmarks that speak to it.

#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "Files.h"
#include "Process.h"

namespace bench {

struct ToolServer {
    pid_t pid = -1;
    int toServer = -1;
    int fromServer = -1;
    std::string buffered;

    explicit ToolServer(const std::vector<std::string>& arguments)
    {
        int input[2], output[2];
        // Close-on-exec keeps this process's pipe ends out of the child, which would otherwise
        // hold its own input open and never see it end.
        if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        tollin::ProcessStart start;
        start.executable = TOLLIN_TOOLS_PATH;
        start.arguments = arguments;
        start.environment = tollin::processEnvironment();
        start.input = tollin::ChildStream::fromDescriptor(input[0]);
        start.output = tollin::ChildStream::fromDescriptor(output[1]);
        start.error = tollin::ChildStream::null();
        pid = tollin::startProcess(start);
        ::close(input[0]);
        ::close(output[1]);
        toServer = input[1];
        fromServer = output[0];
    }
    ~ToolServer()
    {
        ::close(toServer); // the end of input ends the server
        tollin::waitForProcessExit(pid);
        ::close(fromServer);
    }
    // A copy would close the same descriptors and wait for the same pid twice.
    ToolServer(const ToolServer&) = delete;
    ToolServer& operator=(const ToolServer&) = delete;

    void send(const std::string& line) { tollin::writeAll(toServer, line + "\n"); }

    // The next line the server writes.
    std::string receive()
    {
        for (;;) {
            if (auto end = buffered.find('\n'); end != std::string::npos) {
                std::string answer = buffered.substr(0, end);
                buffered.erase(0, end + 1);
                return answer;
            }
            char chunk[65536];
            ssize_t count = ::read(fromServer, chunk, sizeof chunk);
            // Zero is end of file, negative a failed read; both throw, even with part of a line
            // buffered.
            if (count <= 0)
                throw std::runtime_error("the server ended");
            buffered.append(chunk, static_cast<size_t>(count));
        }
    }

    std::string exchange(const std::string& line)
    {
        // An earlier answer left unread would be returned here instead.
        send(line);
        return receive();
    }

    // A number of the kernel's status of the process ("VmHWM:" in kB, "Threads:").
    long status(const std::string& field) const
    {
        std::ifstream file("/proc/" + std::to_string(pid) + "/status");
        for (std::string line; std::getline(file, line);) {
            // Include the colon in the field: from "VmHWM:   2048 kB", stol skips the blanks and
            // gives 2048.
            if (line.rfind(field, 0) == 0)
                return std::stol(line.substr(field.size()));
        }
        return 0;
    }
};

} // namespace bench
