/*
 * Times steps of a processor cycle: each series owns a stopwatch, and AddPoint stops it and
 * records the elapsed milliseconds against a time stamp, keeping only the newest MaxPoints.
 * TTimeDiag owns the series, finds them by case-insensitive name or by index, and stamps the cycle
 * time from the runtime clock.
 */
#include "core/mcDiagnostic.h"

#include "core/mcError.h"
#include "core/uUtils.h"

namespace mivo {

const TRGBColor DiagPalette[10] = {
    {255, 0, 0}, {0, 128, 0}, {0, 0, 0}, {128, 0, 0}, {0, 0, 128},
    {0, 255, 255}, {128, 128, 128}, {0, 0, 255}, {255, 0, 255}, {255, 255, 0},
};

TDiagSeries::TDiagSeries(const std::string& title, const std::string& name)
    : Watch(TStopWatch::Create()), Name(CutUtf8(name, 255)), Title(title)
{
    // Draws from the shared generator, so creating a series advances its sequence; a draw in [0,
    // 1) times 10 gives 0..9.
    const auto i = static_cast<std::size_t>(runtime().random() * 10.0) % 10;
    Color = MarkerColor = DiagPalette[i];
}

void TDiagSeries::Restart()
{
    Watch.Reset();
    Watch.Start();
}

void TDiagSeries::AddPoint(TDateTime x)
{
    Watch.Stop();
    points_.push_back({x, static_cast<double>(Watch.ElapsedMilliseconds())});
    // Once a 51st point arrives the oldest is dropped, keeping 50.
    if (points_.size() > MaxPoints)
        points_.pop_front();
}

TDiagSeries& TTimeDiag::AddSeries(const std::string& title, const std::string& name)
{
    SeriesList.push_back(std::make_unique<TDiagSeries>(title, name));
    // The line colour is then replaced by position: the first series takes entry 1, the tenth
    // entry 0; MarkerColor keeps the random draw.
    SeriesList.back()->SetColor(DiagPalette[SeriesList.size() % 10]);
    return *SeriesList.back();
}

TDiagSeries& TTimeDiag::FindSeries(const std::string& name)
{
    const std::string key = asciiLower(name);
    for (auto& s : SeriesList)
        if (asciiLower(s->Name) == key)
            return *s;
    throw EMivoError("Не найден ряд с таким именем!");
}

TDiagSeries& TTimeDiag::SeriesAt(std::size_t index)
{
    if (index >= SeriesList.size())
        throw EListIndexError("Неверный номер ряда");
    return *SeriesList[index];
}

void TTimeDiag::StampTime() { CycleTime = runtime().now(); }

void TTimeDiag::ResetAll()
{
    for (auto& s : SeriesList)
        s->Watch.Reset();
}

} // namespace mivo
