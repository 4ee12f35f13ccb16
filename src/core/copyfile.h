// The copy file: opened by command O, closed by the next O and at shut-down.
#pragma once

#include <string>

// Opens the named file as the copy file, created if missing, its contents kept, every write landing
// at its end. The copy file open before is closed first. 0, or -1: no copy file is open then.
int copy_file_open(const std::string &name);
void copy_file_close();
bool copy_file_is_open();
// The open copy file's name as typed for O; empty while none is open.
const std::string &copy_file_name();
// Whether the copy file's name no longer leads to the open file,
// by device and inode: another program renamed a new file over it, or removed it. False when none
// is open.
bool copy_file_replaced();
// The copy file's descriptor (opened for reading and appending); -1 when none is open.
int copy_file_fd();
