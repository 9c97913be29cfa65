#pragma once
// Presentation formats, the memory viewer, the save and open dialogs, the file viewer.
#include <cstdint>
#include <string>

#include "linetap/linetap.h"

namespace linetap {

void text_type(Linetap& lt, int ano);
void memory_window(Linetap& lt);
void buffer_trans1(Linetap& lt);
void buffer_trans2(Linetap& lt);

void saving(Linetap& lt);
// Both capture files or neither: a failure on the second removes the first again. True
// with the handles in handler1 and handler2; false with the name that failed and why in
// `why`.
bool create_capture_files(Linetap& lt, const std::string& name1, const std::string& name2,
                          std::string* why = nullptr);
int save_clr(Linetap& lt);

void file_open(Linetap& lt);
int see_clr(Linetap& lt);
void save_window(Linetap& lt);

}  // namespace linetap
