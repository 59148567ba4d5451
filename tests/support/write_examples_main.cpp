// Writes the sample files into the directory given as the only argument.
#include <cstdio>
#include <string>

#include "tests/support/examples.h"

// Writes the examples in turn, replacing files of the same name, and stops at the first failure
// with earlier ones left in place. The directory must already exist.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: quorsel_write_examples directory\n", stderr);
        return 2;
    }
    for (const quorsel::testing::ExampleFile& example : quorsel::testing::BuildExamples()) {
        const std::string path = std::string(argv[1]) + "/" + example.name;
        std::FILE* file = std::fopen(path.c_str(), "wb");
        // fclose counts too, since buffered bytes may fail only when flushed there.
        if (file == nullptr ||
            std::fwrite(example.bytes.data(), 1, example.bytes.size(), file) != example.bytes.size() ||
            std::fclose(file) != 0) {
            std::perror(path.c_str());
            return 1;
        }
    }
    return 0;
}
