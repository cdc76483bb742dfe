#pragma once
// Inside the POSIX platform unit: how send.dat is written, chosen by a pure
// function of what was found there, so that every rule can be tried on
// facts written down in a test, without the files, users, capabilities and
// mounts they stand for.  platform_posix_output.cpp gathers the facts,
// asks decide() (platform_posix_plan.cpp), then does what the plan says.

#include <sys/types.h>

#include <string>

namespace braxel::platform::posix {

// The answer to a question about the place; `unknown` where asking it met an
// error nobody expects (too few descriptors, an attribute that cannot be
// read).  No rule takes `unknown` for `yes` or for `no`.
enum class Answer { no, yes, unknown };

// What the name leads to, links followed as the kernel follows them.
enum class Kind {
  nothing,      // no file there yet
  unreachable,  // what the kernel will not let this user reach: a loop of
                // links, a link planted in a sticky directory, no search
                // permission on the way
  regular,      // a regular file
  stream,       // a FIFO or a character device
  other,        // a directory, a block device, a socket
};

struct Ids {
  uid_t uid = 0;
  gid_t gid = 0;
};

// What was found, before anything was changed.  Past `kind`, the fields
// that do not fit what was found are left as they are.
struct Facts {
  Kind kind = Kind::nothing;
  // The directory the name stands in, at the end of any links, was opened
  // and (for a file) names that very file.
  bool located = false;
  // The directory is append-only (chattr +a): it takes new names but lets
  // none be renamed over or removed.
  Answer append_only = Answer::no;

  // For a file, a FIFO or a device: opened for writing as `cat > send.dat`
  // would open it, the kernel's protections for sticky directories included.
  bool writable = false;
  // Standard output goes into this very file or FIFO (a character device,
  // such as /dev/null, may be the console as well without harm).
  bool console = false;
  // The file is the root of a mount of its own (bind-mounted into a
  // container), which nothing can be renamed over.
  Answer mount_point = Answer::no;
  // The directory's sticky bit, its owner, and the file's owner and group.
  bool sticky = false;
  uid_t directory_owner = 0;
  Ids file;
  // This process's effective user, whether it is in the file's group, and
  // its capabilities that matter here.
  uid_t me = 0;
  bool in_file_group = false;
  Answer cap_chown = Answer::no;
  Answer cap_fowner = Answer::no;
  // The directory took a new file from this user (`no`: refused for want of
  // permission, immutable, read-only), and the owner and group it gave it.
  Answer takes_new_file = Answer::no;
  Ids fresh;
};

enum class Plan {
  create,          // nothing there yet: a new file, put under the name once complete
  create_unnamed,  // the same, never under a temporary name: unnamed until
                   // linked in under its own (refused where it cannot be)
  replace,         // a new file, put in place of the old one once complete
  in_place,        // the old file written over in place, from a finished copy
  stream,          // a FIFO or a character device written straight through
  refuse,          // nothing is written and nothing is changed
};

enum class Reason {
  nothing_there,          // create
  append_only_directory,  // create_unnamed, or in place over a file
  not_reachable,          // refuse
  no_directory,           // refuse: its directory could not be found or opened
  not_a_file,             // refuse: a directory or block device is never swapped for a file
  not_writable,           // refuse: where `cat > send.dat` would be refused
  console_is_it,          // refuse: the console's lines would land among the frames
  unsure,                 // refuse: an `unknown` where the plan depends on the answer
  mount_point,            // in place
  sticky_directory,       // in place: only owners and CAP_FOWNER rename over a file there
  directory_refuses,      // in place: the directory takes no new file from this user
  owner_not_kept,         // in place: a new file could not have the old one's owner, group and mode
  written_through,        // stream
  replaceable,            // replace
};

struct Decision {
  Plan plan;
  Reason reason;
};

// The plan for send.dat given `f`; the rules read in the order they are
// applied.  Writing over in place, the one plan that puts the old content
// at stake, is taken only for a named reason, never for want of an answer.
Decision decide(const Facts& f);

// A hidden name beside `base` for its new content while that is written
// where the file system cannot make unnamed files: "." `base` "." and eight
// random letters or digits, `base` shortened so that the whole stays a
// valid file name.
std::string temporary_name(const std::string& base);

}  // namespace braxel::platform::posix
