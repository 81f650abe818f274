// The window's private staging folders: "quillstone-stage-XXXXXX" (0700) in
// /dev/shm where there is one, holding the bytes the page stages and the
// socket of its direct channel. Each records the process that made it (its
// pid and start time, in ".owner"), so that the folder of a process that has
// gone without removing it (a crash, a kill) is removed at the next start.
#pragma once

#include <filesystem>
#include <string>

namespace qs::shell {

inline constexpr std::string_view kStagePrefix = "quillstone-stage-";

// Makes a new staging folder below `base`, owned by this process; empty when
// it cannot be made.
std::string make_stage_folder(const std::filesystem::path& base);

// Removes the staging folders below `base` that belong to this user and whose
// process is gone. A folder of a live process, of another user, a symbolic
// link, or one whose maker cannot be told stays. Returns how many were removed.
int remove_stale_stage_folders(const std::filesystem::path& base);

}  // namespace qs::shell
