#include "storage/mcFile.h"

#include "core/mcApp.h"
#include "core/mcCreate.h"
#include "core/mcProc.h"

namespace mivo {

TMivoAppFile::TMivoAppFile() : Doc(std::make_unique<TJSONDoc>()) {}
TMivoAppFile::~TMivoAppFile() = default;

bool TMivoAppFile::SaveToFile(std::int32_t, const std::string&) { return false; }
std::int32_t TMivoAppFile::LoadFromFile(const std::string&) { return -1; }
std::int32_t TMivoAppFile::LoadFromText(const std::string&, const std::string&) { return -1; }
std::string TMivoAppFile::JsonFileName(const std::string& fileName) { return fileName; }
std::int32_t TMivoAppFile::PeriodSteps(double) { return 0; }
void TMivoAppFile::WriteProcSections() {}
void TMivoAppFile::ReadProcSections() {}
void TMivoAppFile::BeginLoad() {}
void TMivoAppFile::RollbackLoad() {}

} // namespace mivo
