#pragma once
// The archive export: a processor's history over a period (or all of it),
// written as CSV through an export mask.
//
// One file per mask category that names columns: the target file for the
// first, the target's name with "_" and the category's keyword appended for
// the others ("arch.csv", "arch_PV.csv"). UTF-8 with a byte-order mark, ";"
// between fields, "\r\n" after each row, numbers with full precision and the
// process decimal separator. A header row, then one row per time stamp and
// component, oldest first and in the processor's order within a time stamp:
// time ("dd.MM.yyyy HH:mm:ss"), component name, the mask's columns in the
// mask's order (empty for NULL).
#include "core/mcCreate.h"
#include "core/mcError.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace mivo {

class TMivoDatabase;
class TProc;
struct TMaskLists;

struct TExportRequest {
    std::string TargetFile;
    std::string MaskFile;
    bool WithPeriod = false;
    TDateTime PeriodStart = 0;
    TDateTime PeriodEnd = 0;
};

struct TExportResult {
    std::int64_t Rows = 0;          // data rows written, headers not counted
    std::vector<std::string> Files; // in category order
};

// Told the share of the work done (0 to 1) now and then; answers false to
// cancel. The share is that of the rows of all files written (1 only once
// the files are in place). It is told at least once per ExportProgressRows
// rows of a history table read (or per time stamp, where one holds more
// rows), at least every 50 ms besides, between the short waits for a store
// that a writer holds locked, and, after a cancel, every 50 ms while the
// export's threads end (its answer no longer counts then): the caller can
// run its events there.
using TExportProgress = std::function<bool(double done)>;
constexpr std::int64_t ExportProgressRows = 16384;
// The share told once every file is written; 1 is told only when they are in place.
constexpr double ExportWrittenShare = 0.99;

// The operator cancelled the export.
class EExportCancelled : public EMivoError {
public:
    using EMivoError::EMivoError;
};

// The file of a category: the target itself for the first file, otherwise
// the target's folder and stem, "_", the keyword and the target's extension.
std::string ExportFileName(const std::string& target, int category, bool first);

// Reads the history on connections of its own, a few side by side, every
// file from one snapshot taken when it starts (the store's writes go on
// meanwhile and stay out of all of them). Every mask name is checked against
// the history table's columns; unknown names are skipped with a log line.
// The files are written to temporary files that are put in place together
// only when all of them are complete: a failure or a cancel leaves no new or
// partial file and every old one as it was. A target that is one of the
// files the program holds (TMivoDatabase::HeldFileAt, however named) is
// refused before anything is written. The export holds its file names
// against a second export (TFilesLock; the second is refused with the
// reason) and, before it writes, clears up after an earlier export of the
// same target that was killed (RecoverInterruptedSwap, one log line). A store that a writer keeps locked
// for 2 s fails the export with SQLite's reason. A thread that cannot be
// started fails the export like any other error. Raises EExportCancelled,
// or EMivoError with the reason.
TExportResult ExportArchive(TMivoDatabase& db, const TProc& proc, const TMaskLists& mask,
                            const TExportRequest& request, const TExportProgress& progress = {});
// The same with the mask read from request.MaskFile.
TExportResult ExportArchive(TMivoDatabase& db, const TProc& proc, const TExportRequest& request,
                            const TExportProgress& progress = {});

} // namespace mivo
