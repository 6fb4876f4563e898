#pragma once
// Laboratory entries of a formula's output variable: validation, rejection,
// recalibration of the formula's bias from the history, and the processor's
// history query.
#include "core/mcCreate.h"
#include "core/mcProc.h"

#include <cstdint>
#include <memory>
#include <string>

namespace mivo {

class TEF;

struct TEFHelper {
    // True when the entry in "labtime" and "labvalue" passed.
    static bool ValidateLabValue(TEF& ef);
    // Under request 3: back to the last accepted entry.
    static void RestoreLabValue(TEF& ef);
    // Under request 2: the bias from the history at the analysis time; true
    // when the entry was accepted.
    static bool LoadLabBias(TEF& ef);
    // h: history "corraverage" at the analysis time, b: the bias stored then.
    static void CalibrateBias(TEF& ef, double h, double b);
    // "c" so that the formula gives its output's current "calcvalue"; false,
    // "c" as it was, when that gives no finite number (an input reading no
    // number, a sum beyond the double).
    static bool RecalcBias(TEF& ef);
};

struct TProcHelper {
    // The processor's history query, or nothing when none is installed.
    static std::unique_ptr<TTimeValueList> CallArchiveQuery(TProc& proc, std::int32_t id, const std::string& attr,
                                                            std::uint8_t mode, TDateTime from, TDateTime to);
};

// "dd.MM.yyyy HH:mm:ss" of the user interface.
bool TryLabTextToDateTime(const std::string& text, TDateTime& result);
std::string LabDateTimeText(TDateTime t);

} // namespace mivo
