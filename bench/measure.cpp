// Runs a command and reports its wall time, its own peak resident memory and its exit status:
//   measure RESULT-FILE COMMAND [ARGUMENT...]
// The result file gets one line: "seconds peak-KiB status". A small process of its own forks the
// command, so the peak is the command's and not that of whatever started the benchmark.
#include <chrono>
#include <cstdio>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: measure RESULT-FILE COMMAND [ARGUMENT...]\n");
        return 2;
    }
    const auto tStart = std::chrono::steady_clock::now();
    const pid_t nChild = fork();
    if (nChild == 0) {
        execvp(argv[2], argv + 2);
        std::perror(argv[2]);
        _exit(127);
    }
    int nStatus = 0;
    rusage usage {};
    if (nChild < 0 || wait4(nChild, &nStatus, 0, &usage) < 0) {
        std::perror("measure");
        return 2;
    }
    const double dSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - tStart).count();
    std::FILE* pOut = std::fopen(argv[1], "w");
    if (!pOut) {
        std::perror(argv[1]);
        return 2;
    }
    const int nExit = WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : 128 + WTERMSIG(nStatus);
    std::fprintf(pOut, "%.6f %ld %d\n", dSeconds, usage.ru_maxrss, nExit);
    std::fclose(pOut);
    return 0;
}
