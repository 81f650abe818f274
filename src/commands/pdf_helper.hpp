// The PDF helper processes (quillstone-pdf, built beside the executables):
// a small pool started on first use and kept warm, each running one request
// at a time under a memory bound, killed past a time bound that grows with
// the source's size, and started again after it ended.
#pragma once

#include "shell/json.hpp"

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qs::commands {

struct PdfHelperLimits {
    // The helper's address-space bound (0: none).
    std::uint64_t memory_mib = 4096;
    // A request may take base_seconds plus seconds_per_gib for each GiB of
    // its source.
    double base_seconds = 30;
    double seconds_per_gib = 120;
    // Helpers running at most.
    unsigned processes = 3;
};

// The limits from now on (helpers already running keep their memory bound
// until they end; idle ones are ended). The start-up values may be set with
// QS_PDF_HELPER_MEMORY_MIB, QS_PDF_JOB_SECONDS and QS_PDF_JOB_SECONDS_PER_GIB.
void set_pdf_helper_limits(const PdfHelperLimits& limits);
PdfHelperLimits pdf_helper_limits();

// How a request ended.
enum class HelperOutcome {
    Answered,  // the reply holds the helper's answer
    Crashed,   // the helper ended during the request (a crash, or its memory bound)
    Overran,   // the helper was killed past the time bound
};

struct HelperReply {
    HelperOutcome outcome = HelperOutcome::Answered;
    json value;
    // For the log: how the helper ended, when it did.
    std::string ending;
};

// One helper held for a sequence of requests (a source opened, then its
// chapters cut); given back to the pool when this object goes. A helper
// that ended is replaced at the next request.
class PdfHelper {
public:
    PdfHelper();
    ~PdfHelper();
    PdfHelper(const PdfHelper&) = delete;
    PdfHelper& operator=(const PdfHelper&) = delete;

    // Sends `request` with `fds`, waits for the answer within the time bound
    // of a source of `source_size` bytes. The helper's warnings go to the
    // log as `about`'s. Throws std::runtime_error when no helper can be
    // started.
    HelperReply call(const json& request, const std::vector<int>& fds, std::int64_t source_size);

    // The helper's peak resident memory after its last answer (KiB).
    long long peak_kib() const { return peak_kib_; }

    struct Process;

private:
    std::unique_ptr<Process> process_;
    long long peak_kib_ = 0;
};

// The process id of each helper running (idle or at work), for tests.
std::vector<pid_t> pdf_helper_pids();

}  // namespace qs::commands
