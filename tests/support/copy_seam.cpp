// The seam's table: each entry notes the call, runs the steps that match it, and calls the
// kernel unless a step failed it.
#include "tests/support/copy_seam.h"
#include "platform/quorsel_services.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <tuple>
#include <type_traits>

namespace quorsel::testing {
namespace {

using quorsel::platform::copy::kRealSystemCalls;
using quorsel::platform::copy::system_calls;

// The names of a call, from its arguments: the first text is the name it works on, the second a
// link's or rename's new name.
struct NamesOf {
    template <typename... Arguments>
    explicit NamesOf(Arguments... arguments) {
        (Note(arguments), ...);
    }
    template <typename Argument>
    void Note(Argument argument) {
        if constexpr (std::is_same_v<Argument, const char*>) {
            (texts_seen++ == 0 ? name : new_name) = argument;
        }
    }
    std::string_view name;
    std::string_view new_name;
    int texts_seen = 0;
};

// What a seam changes in an answer: the attributes that statx reports, the type of file system
// that fstatfs reports, the process fork made.
template <Call kCall, typename Result>
struct Observe {
    template <typename... Arguments>
    void operator()(Arguments... arguments) const {
        Seam* seam = Seam::Current();
        if constexpr (kCall == Call::statx) {
            struct statx* status = std::get<4>(std::tuple(arguments...));
            if (result == 0 && seam != nullptr && seam->hide_attributes) {
                status->stx_attributes = 0;
                status->stx_attributes_mask = 0;
            }
        } else if constexpr (kCall == Call::fstatfs) {
            struct statfs* status = std::get<1>(std::tuple(arguments...));
            if (result == 0 && seam != nullptr && seam->file_system_type != 0) {
                status->f_type = seam->file_system_type;
            }
        } else if constexpr (kCall == Call::fork) {
            if (result > 0 && seam != nullptr) {
                seam->last_fork = result;
            }
        }
    }
    Result result;
};

// The entries, each named after its call.
namespace seam_calls {
// The arguments are a type, a name, a parameter list and an argument list, pasted as they are.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define QUORSEL_SEAM_ENTRY(Result, Name, Parameters, Arguments, Flags)                                              \
    Result Name Parameters {                                                                                        \
        const NamesOf names = NamesOf Arguments;                                                                    \
        Seam* seam = Seam::Current();                                                                               \
        if (seam != nullptr && !seam->Before({Call::Name, names.name, names.new_name, static_cast<long>(Flags)})) { \
            return -1;                                                                                              \
        }                                                                                                           \
        const Result result = kRealSystemCalls.Name Arguments;                                                      \
        const int error = errno;                                                                                    \
        Observe<Call::Name, Result>{result} Arguments;                                                              \
        errno = error;                                                                                              \
        return result;                                                                                              \
    }
QUORSEL_COPY_SYSTEM_CALLS(QUORSEL_SEAM_ENTRY)
#undef QUORSEL_SEAM_ENTRY
// NOLINTEND(bugprone-macro-parentheses)
}  // namespace seam_calls

const quorsel::platform::copy::SystemCalls kSeamCalls = {
#define QUORSEL_SEAM_TABLE_ENTRY(Result, Name, Parameters, Arguments, Flags) .Name = seam_calls::Name,
    QUORSEL_COPY_SYSTEM_CALLS(QUORSEL_SEAM_TABLE_ENTRY)
#undef QUORSEL_SEAM_TABLE_ENTRY
};

}  // namespace

Seam::Seam() : process_(::getpid()) {
    current_ = this;
    system_calls = kSeamCalls;
}

Seam::~Seam() {
    system_calls = kRealSystemCalls;
    current_ = nullptr;
}

bool Seam::AllDone() const {
    return std::ranges::all_of(steps_, [](const Step& step) { return step.done; });
}

bool Seam::Before(const CallSeen& seen) {
    if (in_action_) {
        return true;
    }
    if (::getpid() != process_) {
        const auto failing = std::ranges::find_if(steps_, [&seen](const Step& step) {
            return step.fail_with != 0 && step.every_time && !step.before && step.matches(seen);
        });
        if (failing != steps_.end()) {
            errno = failing->fail_with;
            return false;
        }
        return true;
    }
    calls_made_.push_back(seen.call);
    for (Step& step : steps_) {
        if ((step.done && !step.every_time) || !step.matches(seen)) {
            continue;
        }
        step.done = true;
        if (step.before) {
            in_action_ = true;
            step.before();
            in_action_ = false;
        }
        if (step.fail_with != 0) {
            errno = step.fail_with;
            return false;
        }
    }
    return true;
}

std::function<bool(const CallSeen&)> Is(Call call) {
    return [call](const CallSeen& seen) { return seen.call == call; };
}

BOOL CopyAsTheCommandDoes(const std::string& source, const std::string& target) {
    FileIdentity compared{};
    (void)ReadFileIdentity(target.c_str(), &compared);
    return CopyOverUnchangedFile(source.c_str(), target.c_str(), &compared);
}

}  // namespace quorsel::testing
