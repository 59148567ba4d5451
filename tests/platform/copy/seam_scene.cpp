// The seam rows' scene, the calls they tell apart, and the run of a row.
#include "tests/platform/copy/seam_scene.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <utility>

namespace quorsel::testing {

bool IsCopyName(std::string_view name) { return name.starts_with(kCopyNamePrefix); }

bool IsExchange(const CallSeen& seen) {
    return seen.call == Call::renameat2 && (seen.flags & RENAME_EXCHANGE) != 0 && IsCopyName(seen.name);
}

bool GivesTheCopyTheTargetsName(const CallSeen& seen) {
    return (seen.call == Call::linkat || (seen.call == Call::renameat2 && seen.flags == 0)) && IsCopyName(seen.name) &&
           seen.new_name == kTargetName;
}

bool IsMoveAside(const CallSeen& seen) {
    return seen.call == Call::renameat2 && seen.name == kTargetName && IsCopyName(seen.new_name) &&
           seen.flags == RENAME_NOREPLACE;
}

bool IsReopenThroughProc(const CallSeen& seen) { return seen.call == Call::open && seen.name.starts_with("/proc/"); }

bool IsReopenForWriting(const CallSeen& seen) {
    return IsReopenThroughProc(seen) && (seen.flags & O_ACCMODE) == O_WRONLY;
}

bool IsUnnamedOpen(const CallSeen& seen) { return seen.call == Call::openat && (seen.flags & O_TMPFILE) == O_TMPFILE; }

void Scene::RenameOverTarget(const std::string& name, const Bytes& bytes) const {
    const std::string path = dir.File(name);
    if (!WriteBytes(path, bytes) || ::rename(path.c_str(), target.c_str()) != 0) {
        ADD_FAILURE() << "cannot rename " << name << " over the target";
    }
}

void Scene::SecondCopy(const Bytes& bytes) {
    const std::string second_source = dir.File("s2");
    if (!WriteBytes(second_source, bytes) || !SetLastWriteTime(second_source, kLater)) {
        ADD_FAILURE() << "cannot write the second source";
    }
    second_result = CopyAsTheCommandDoes(second_source, target);
    second_error = GetLastError();
}

namespace {

std::string Holding(const Scene& scene, const Bytes& bytes) {
    const std::pair<const Bytes*, const char*> known[] = {
        {&scene.source_bytes, "source"},       {&scene.target_bytes, "old target"}, {&kNewcomer, "newcomer"},
        {&kSecondNewcomer, "second newcomer"}, {&kSecondSource, "second source"},   {&kRewritten, "rewritten target"},
    };
    for (const auto& [known_bytes, name] : known) {
        if (bytes == *known_bytes) {
            return name;
        }
    }
    return bytes.empty() ? "nothing" : std::to_string(bytes.size()) + " other bytes";
}

}  // namespace

Names NamesAndBytes(const Scene& scene) {
    Names names;
    for (const auto& entry : std::filesystem::directory_iterator(scene.dir.Path())) {
        const std::string name = entry.path().filename().string();
        names.insert((IsCopyName(name) ? std::string("copy's name") : name) + ": " +
                     Holding(scene, ReadBytes(entry.path().string())));
    }
    return names;
}

void FailEvery(Scene& scene, std::function<bool(const CallSeen&)> matches, int error) {
    scene.seam.FailEvery(std::move(matches), error);
}

void FailExchangeAndLinks(Scene& scene, int error) {
    FailEvery(
        scene, [](const CallSeen& seen) { return seen.call == Call::renameat2 && seen.flags != 0; }, EINVAL);
    FailEvery(
        scene, [](const CallSeen& seen) { return seen.call == Call::linkat && IsCopyName(seen.name); }, error);
}

void FailExchangeAndMaybeLinks(Scene& scene, int link_error) {
    if (link_error == 0) {
        FailEvery(
            scene, [](const CallSeen& seen) { return seen.call == Call::renameat2 && seen.flags != 0; }, EINVAL);
    } else {
        FailExchangeAndLinks(scene, link_error);
    }
}

void RewriteTargetInPlace(const Scene& scene) {
    const platform::UniqueFd rewriting(::open(scene.target.c_str(), O_WRONLY | O_CLOEXEC));
    if (!rewriting.IsOpen() ||
        ::pwrite(rewriting.Get(), kRewritten.data(), kRewritten.size(), 0) != static_cast<ssize_t>(kRewritten.size())) {
        ADD_FAILURE() << "cannot rewrite the target";
    }
}

void WriteFiles(const Scene& scene) {
    ASSERT_TRUE(WriteBytes(scene.source, scene.source_bytes));
    ASSERT_TRUE(WriteBytes(scene.target, scene.target_bytes));
    ASSERT_TRUE(SetLastWriteTime(scene.source, kLater));
    ASSERT_TRUE(SetLastWriteTime(scene.target, kEarlier));
}

void RunSeamRow(const SeamRow& row) {
    Scene scene;
    ASSERT_TRUE(WriteBytes(scene.source, scene.source_bytes));
    ASSERT_TRUE(WriteBytes(scene.target, scene.target_bytes));
    ASSERT_NO_FATAL_FAILURE(row.arrange(scene));
    ASSERT_TRUE(SetLastWriteTime(scene.source, kLater));
    ASSERT_TRUE(SetLastWriteTime(scene.target, kEarlier));

    const BOOL result = CopyAsTheCommandDoes(scene.source, scene.target);
    const DWORD error = GetLastError();
    EXPECT_TRUE(scene.seam.AllDone()) << "a step's call was never made";
    EXPECT_EQ(result, row.result);
    if (row.result == FALSE) {
        EXPECT_EQ(error, row.error);
    }
    EXPECT_EQ(NamesAndBytes(scene), row.names_after);
    if (row.check) {
        row.check(scene);
    }
}

}  // namespace quorsel::testing
