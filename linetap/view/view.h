#pragma once
// Presentation formats, the memory viewer, the save and open dialogs, the file viewer.
#include <cstdint>

#include "linetap/linetap.h"

namespace linetap {

void text_type(Linetap& lt, int ano);
void memory_window(Linetap& lt);
void buffer_trans1(Linetap& lt);
void buffer_trans2(Linetap& lt);

void saving(Linetap& lt);
int save_clr(Linetap& lt);

void file_open(Linetap& lt);
int see_clr(Linetap& lt);
void save_window(Linetap& lt);

}  // namespace linetap
