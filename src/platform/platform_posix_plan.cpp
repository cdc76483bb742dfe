// POSIX side of the platform unit: the plan for send.dat, a pure function
// of the facts gathered (platform_posix_output.cpp gathers them and carries
// the plan out), and the temporary names a new file may take meanwhile.

#include <limits.h>
#include <unistd.h>

#include <cstdint>
#include <ctime>

#include "platform/platform_posix.h"

namespace braxel::platform {

namespace posix {
namespace {

Answer negation(Answer a) { return a == Answer::unknown ? a : a == Answer::yes ? Answer::no : Answer::yes; }

Answer both(Answer a, Answer b) {
  if (a == Answer::no || b == Answer::no) return Answer::no;
  return a == Answer::unknown || b == Answer::unknown ? Answer::unknown : Answer::yes;
}

// In a sticky directory (/tmp) only the file's owner, the directory's owner
// or a process with CAP_FOWNER may rename over a file, whoever may write it.
Answer sticky_keeps_file(const Facts& f) {
  if (!f.sticky || f.file.uid == f.me || f.directory_owner == f.me) return Answer::no;
  return negation(f.cap_fowner);
}

// The new file could not be given the old one's owner and group, and then
// its mode and ACL, which are set after the owner, whose change clears the
// setuid and setgid bits.  Given to another user it needs CAP_CHOWN, and
// then CAP_FOWNER for its mode; its group alone may be one this user is in.
// A member of a shared group running on another member's file has none of
// these.
Answer owner_lost(const Facts& f) {
  if (f.fresh.uid != f.file.uid) return negation(both(f.cap_chown, f.cap_fowner));
  if (f.fresh.gid == f.file.gid || f.in_file_group) return Answer::no;
  return negation(f.cap_chown);
}

}  // namespace

Decision decide(const Facts& f) {
  // Written over in place only for a reason that holds; where it is not
  // known whether it holds, refused.
  const auto in_place_if = [](Answer a, Reason why) -> Decision {
    return a == Answer::unknown ? Decision{Plan::refuse, Reason::unsure} : Decision{Plan::in_place, why};
  };
  switch (f.kind) {
    case Kind::nothing:
      if (!f.located) return {Plan::refuse, Reason::no_directory};
      if (f.append_only == Answer::unknown) return {Plan::refuse, Reason::unsure};
      // It takes the new name, but would let no temporary one go again.
      if (f.append_only == Answer::yes) return {Plan::create_unnamed, Reason::append_only_directory};
      return {Plan::create, Reason::nothing_there};
    case Kind::unreachable: return {Plan::refuse, Reason::not_reachable};
    // Nothing to replace, and nothing that could be.
    case Kind::stream:
      if (!f.writable) return {Plan::refuse, Reason::not_writable};
      if (f.console) return {Plan::refuse, Reason::console_is_it};
      return {Plan::stream, Reason::written_through};
    // A device or a directory is never swapped for a file.
    case Kind::other: return {Plan::refuse, Reason::not_a_file};
    case Kind::regular: break;
  }
  // Only a file this user may write, and may open as `cat > send.dat` would.
  if (!f.writable) return {Plan::refuse, Reason::not_writable};
  if (f.console) return {Plan::refuse, Reason::console_is_it};
  if (!f.located) return {Plan::refuse, Reason::no_directory};
  // Nothing can be renamed over a mount point.
  if (f.mount_point != Answer::no) return in_place_if(f.mount_point, Reason::mount_point);
  // An append-only directory takes a new file but refuses the rename over
  // the old one, and the removal of the new one.
  if (f.append_only != Answer::no) return in_place_if(f.append_only, Reason::append_only_directory);
  if (const Answer a = sticky_keeps_file(f); a != Answer::no) return in_place_if(a, Reason::sticky_directory);
  // No write permission, or immutable, though send.dat itself may be written.
  if (const Answer a = negation(f.takes_new_file); a != Answer::no) return in_place_if(a, Reason::directory_refuses);
  if (const Answer a = owner_lost(f); a != Answer::no) return in_place_if(a, Reason::owner_not_kept);
  return {Plan::replace, Reason::replaceable};
}

std::string temporary_name(const std::string& base) {
  static std::uint64_t counter = 0;
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  std::uint64_t x = static_cast<std::uint64_t>(now.tv_nsec) ^ (static_cast<std::uint64_t>(getpid()) << 32) ^
                    (++counter * 0x9E3779B97F4A7C15ull);
  static constexpr char ALNUM[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  static constexpr std::size_t TAIL = 8;
  std::string name(1, '.');
  name.append(base, 0, NAME_MAX - TAIL - 2);
  name.push_back('.');
  for (std::size_t i = 0; i < TAIL; ++i, x /= 36) name += ALNUM[x % 36];
  return name;
}

}  // namespace posix

}  // namespace braxel::platform
