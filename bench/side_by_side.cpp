// Times whole runs of quorsel beside its floor, a static C program that makes only the system
// calls the answer needs (bench/floor.c), and beside true: the three run in turn, each turn in
// another order, so that a change in the machine's load weighs on all alike. Both compare the
// same two PE32+ DLLs of the tests' image writer and must answer 1. Prints each one's median and
// the ratios to the floor.
//
//   quorsel_side_by_side [--runs N] QUORSEL
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_images.h"
#include "tests/support/pe_writer.h"

namespace {

using Clock = std::chrono::steady_clock;
using quorsel::testing::VersionParts;

constexpr std::uint64_t kCodeBytes = std::uint64_t{6} << 20;
constexpr int kWarmUpRuns = 20;
constexpr int kDefaultRuns = 1000;
constexpr long kMostRuns = 1000000;
constexpr int kFirstNewer = 1;

struct Contender {
    const char* name;
    std::vector<std::string> arguments;
    std::vector<double> microseconds;
};

// Runs the arguments once; the exit status, or -1 when the program could not run or was killed.
int RunOnce(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    pid_t child = 0;
    if (::posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        return -1;
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 != 0 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Writes new.dll (2.0.0.0) and old.dll (1.9.9.9) into a fresh directory; its path, or "".
std::string WriteImages() {
    const char* temporary = std::getenv("TMPDIR");
    std::string directory = std::string(temporary != nullptr ? temporary : "/tmp") + "/quorsel-side-by-side-XXXXXX";
    if (::mkdtemp(directory.data()) == nullptr) {
        return "";
    }
    for (const auto& [name, version] :
         {std::pair{"/new.dll", VersionParts{2, 0, 0, 0}}, std::pair{"/old.dll", VersionParts{1, 9, 9, 9}}}) {
        if (!quorsel::testing::WriteImageFile(directory + name, quorsel::bench::RealSizeDll(version, kCodeBytes))) {
            return "";
        }
    }
    return directory;
}

void RemoveImages(const std::string& directory) {
    static_cast<void>(::unlink((directory + "/new.dll").c_str()));
    static_cast<void>(::unlink((directory + "/old.dll").c_str()));
    static_cast<void>(::rmdir(directory.c_str()));
}

int Measure(const char* quorsel, int runs, const std::string& directory) {
    const std::string first = directory + "/new.dll";
    const std::string second = directory + "/old.dll";
    std::array contenders{Contender{"floor", {QUORSEL_FLOOR, first, second}, {}},
                          Contender{"quorsel", {quorsel, first, second}, {}}, Contender{"true", {"/bin/true"}, {}}};
    for (Contender& contender : contenders) {
        const int expected = contender.arguments.size() > 1 ? kFirstNewer : 0;
        for (int run = 0; run < kWarmUpRuns; ++run) {
            if (RunOnce(contender.arguments) != expected) {
                static_cast<void>(std::fprintf(stderr, "%s did not answer %d\n", contender.name, expected));
                return 1;
            }
        }
    }
    for (int run = 0; run < runs; ++run) {
        for (std::size_t turn = 0; turn < contenders.size(); ++turn) {
            Contender& contender = contenders[(turn + static_cast<std::size_t>(run)) % contenders.size()];
            const Clock::time_point start = Clock::now();
            const int status = RunOnce(contender.arguments);
            const std::chrono::duration<double, std::micro> taken = Clock::now() - start;
            if (status < 0) {
                static_cast<void>(std::fprintf(stderr, "%s could not run\n", contender.name));
                return 1;
            }
            contender.microseconds.push_back(taken.count());
        }
    }
    std::printf("Comparison by version of two PE32+ DLLs of %llu MiB, %d alternating runs each\n",
                static_cast<unsigned long long>(kCodeBytes >> 20), runs);
    const double floor = Median(contenders[0].microseconds);
    for (const Contender& contender : contenders) {
        const double median = Median(contender.microseconds);
        std::printf("  %-8s median %8.1f us  %5.3f times the floor\n", contender.name, median, median / floor);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = kDefaultRuns;
    int argument = 1;
    if (argc == 4 && std::string(argv[1]) == "--runs") {
        char* end = nullptr;
        const long asked = std::strtol(argv[2], &end, 10);
        runs = *end == '\0' && asked > 0 && asked <= kMostRuns ? static_cast<int>(asked) : 0;
        argument = 3;
    }
    if (argc != argument + 1 || runs < 1) {
        static_cast<void>(std::fprintf(stderr, "usage: %s [--runs N] QUORSEL\n", argv[0]));
        return 2;
    }
    const std::string directory = WriteImages();
    if (directory.empty()) {
        std::perror("the images");
        return 1;
    }
    const int result = Measure(argv[argument], runs, directory);
    RemoveImages(directory);
    return result;
}
