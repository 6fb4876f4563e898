// The main window's log page and the day's log file.

#include "ui/mainform.h"

#include "ui/model/uStartup.h"
#include "ui/mainformParts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPlainTextEdit>

namespace mivo {

using namespace mainform;

void TMivoMain::AddLog(const std::string& text)
{
    if (!MemoLog)
        return;
    const QString line = q(LogLineText(text, runtime().now()));
    MemoLog->appendPlainText(line);
    if (logFolder_.empty())
        return;
    // Each line goes to the day's file as it is written, so that a restart or
    // a crash keeps it.
    const QString name = q(DayLogFile());
    QDir().mkpath(QFileInfo(name).absolutePath());
    QFile f(name);
    const bool written = f.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text) &&
                         f.write((line + '\n').toUtf8()) >= 0 && f.flush();
    if (!written && !dayLogFailed_)
        AddLogRaw("Ошибка доступа к файлу лога " + name.toStdString());
    dayLogFailed_ = !written;
}

void TMivoMain::AddLogRaw(const std::string& text) { MemoLog->appendPlainText(q(text)); }

std::string TMivoMain::DayLogFile() const { return logFolder_ + DayLogName(runtime().now()); }

void TMivoMain::LoadDayLog()
{
    const QString name = q(DayLogFile());
    QDir().mkpath(QFileInfo(name).absolutePath());
    QFile f(name);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) {
        AddLogRaw("Ошибка доступа к файлу лога " + name.toStdString());
        return;
    }
    QString text = QString::fromUtf8(f.readAll());
    if (text.endsWith('\n'))
        text.chop(1);
    MemoLog->setPlainText(text);
    MemoLog->moveCursor(QTextCursor::End);
}

void TMivoMain::SaveDayLog()
{
    const QString name = q(DayLogFile());
    QDir().mkpath(QFileInfo(name).absolutePath());
    QFile f(name);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        f.write((MemoLog->toPlainText() + '\n').toUtf8()); // the next line is appended after it
}

} // namespace mivo
