// Text insertion into a string at a position.
#include "core/sinsert.h"

void sinsert(const std::string &insert, std::string &dest, std::size_t pos) {
    if (pos > dest.size()) pos = dest.size();
    dest.insert(pos, insert);
}
