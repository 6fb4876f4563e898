#pragma once
// Export masks: per component category, the history columns an archive
// export contains. A mask is a small text file "<name>.msk" in the folder
// "data/masks/" below the working folder: six blocks, each a keyword line,
// a count line and that many column names.
#include "core/mcError.h"

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mivo {

constexpr int MaskCategoryCount = 6;

// Category index: 0 processor, 1 variable set, 2 formula, 3 rule set, 4 rule, 5 variable.
// The file keyword ("Processor", "VS", "EF", "RS", "Rule", "PV").
std::string_view MaskKeyword(int category);
// The category's mask name list, in table order.
std::span<const std::string_view> MaskNames(int category);
// The history table the category's names are columns of ("Proc", "VS", "EF", "RS", "Rule", "PV").
std::string_view MaskHistoryTable(int category);

// The two lists of every category: hidden (not in the mask) and shown (in
// the mask, in the mask's order).
struct TMaskLists {
    std::array<std::vector<std::string>, MaskCategoryCount> Hidden;
    std::array<std::vector<std::string>, MaskCategoryCount> Shown;

    // Every hidden list its whole name list in table order; the shown lists empty.
    void Reset();
};

// Reads mask text into lists that the caller has reset. Blocks may come in
// any order and more than once, keywords in any letter case; a block of an
// unknown keyword consumes its two lines only; names the category's hidden
// list does not hold are ignored. A count line that is no integer raises
// EConvertError; the blocks read before it stay in the lists.
void ReadMaskText(const std::string& text, TMaskLists& lists);
// The six blocks in category order, "\n" after every line.
std::string MaskText(const TMaskLists& lists);

// Resets the lists and reads the file into them. Raises EMivoError when the
// file cannot be read, EConvertError for a bad count line.
void LoadMaskFile(const std::string& path, TMaskLists& lists);
// Writes the lists to a temporary file in the target's folder and renames it
// into place; on failure the old file is intact and EMivoError is raised.
void SaveMaskFile(const std::string& path, const TMaskLists& lists);
// Writes the text the same way (temporary file, renamed into place).
void ReplaceFileWithText(const std::string& path, const std::string& text);

// The path itself when no file exists there; otherwise the first of
// base + "(" + n + ")" + extension, n = 1, 2, ..., in the same folder, at
// which no file exists.
std::string UniqueMaskFileName(const std::string& path);

// ---- The masks folder ----

// The folder "data/masks/" below the current working folder, with a trailing "/".
std::string MasksFolder();
// Creates the folder "masks" in an existing folder "data"; false on failure.
bool EnsureMasksFolder();
// The names (without ".msk") of the mask files in the folder, in directory
// order; empty when the folder cannot be read.
std::vector<std::string> ListMaskNames(const std::string& folder = MasksFolder());

// An empty text when the name may be a mask file name; otherwise the
// message that refuses it: a path separator, "..", a control character or
// a character file systems cannot hold keep a name out.
std::string MaskNameError(const std::string& name);
// MasksFolder() + name + ".msk"; raises EMivoError with the refusal for a bad name.
std::string MaskPathOf(const std::string& name);
// The file name of a path without its folder and extension.
std::string MaskNameOfPath(const std::string& path);

} // namespace mivo
