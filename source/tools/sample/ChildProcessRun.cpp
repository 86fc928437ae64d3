/*
 * Starts a program with posix_spawn, with its standard output on a pipe, its standard error
 * truncated into the log file and its standard input read from /dev/null. It then reads the pipe
 * until it closes, passing each complete line to onLine, and waits for the child so that a normal
 * exit can be told from death by a signal. When there are no arguments, or the pipe or the spawn
 * fails, the result comes back with started still false.
 */
#include "ChildProcessRun.h"

#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace corvel
{
    ChildProcessRun ChildProcessRun::run (const juce::StringArray& arguments, const juce::File& errorLog,
                                          const std::function<void (const juce::String&)>& onLine)
    {
        ChildProcessRun result;
        int pipeEnds[2];

        // An empty argument list returns without starting anything, just like a failed pipe.
        if (arguments.isEmpty() || pipe (pipeEnds) != 0)
            return result;

        // The spawn needs mutable char* pointers, so words owns the strings and must outlive the
        // posix_spawn call.
        std::vector<std::string> words;

        for (const auto& argument : arguments)
            words.emplace_back (argument.toStdString());

        std::vector<char*> argv;

        for (auto& word : words)
            argv.push_back (word.data());

        argv.push_back (nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        // The child drops the read end and keeps only its standard output as the writer, so the
        // pipe closes when the child finishes.
        posix_spawn_file_actions_addclose (&actions, pipeEnds[0]);
        posix_spawn_file_actions_adddup2 (&actions, pipeEnds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose (&actions, pipeEnds[1]);
        posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, errorLog.getFullPathName().toRawUTF8(),
                                          O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen (&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

        pid_t pid = 0;
        // posix_spawn does not search PATH, so the first argument must be a path to the program.
        const auto spawned = posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy (&actions);
        // The parent closes its own write end at once, otherwise read would never see end of file.
        close (pipeEnds[1]);

        if (spawned != 0)
        {
            close (pipeEnds[0]);
            return result;
        }

        result.started = true;
        std::string pending;
        char chunk[4096];

        for (;;)
        {
            const auto got = read (pipeEnds[0], chunk, sizeof (chunk));

            if (got < 0 && errno == EINTR)
                continue;

            // A return of 0 means every writer has closed the pipe, and any other error also ends
            // the reading.
            if (got <= 0)
                break;

            pending.append (chunk, static_cast<size_t> (got));

            // Each newline completes one line, and text after the last newline waits for the next
            // chunk; a final line with no newline is never passed on.
            for (auto newline = pending.find ('\n'); newline != std::string::npos; newline = pending.find ('\n'))
            {
                if (onLine)
                    onLine (juce::String (juce::CharPointer_UTF8 (pending.substr (0, newline).c_str())));

                pending.erase (0, newline + 1);
            }
        }

        close (pipeEnds[0]);

        int status = 0;

        while (waitpid (pid, &status, 0) < 0 && errno == EINTR)
        {
        }

        // If the child neither exited nor was signalled, exitStatus stays -1.
        if (WIFSIGNALED (status))
        {
            result.crashed = true;
            result.signalName = strsignal (WTERMSIG (status));
        }
        else if (WIFEXITED (status))
        {
            result.exitStatus = WEXITSTATUS (status);
        }

        return result;
    }
}
