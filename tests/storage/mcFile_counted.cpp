// The application file's code once more, built so that every block of it
// that runs calls __sanitizer_cov_trace_pc: the save test counts a save's
// work so, not by the clock. In that program it takes the place of the
// runtime library's copy.
#include "storage/mcFile.cpp"
