#pragma once

#include "platform/report/Report.h"
#include "platform/report/ReportDefinition.h"
#include "postvane/reports/ReportSources.h"

#include <QObject>

#include <memory>

namespace reports {

// Opens one report on its rows off the window's thread, so a list of a million rows leaves the
// windows responsive meanwhile. start() returns once the report is open or has failed, and its
// signal has been sent.
class ReportLoad : public QObject
{
    Q_OBJECT

public:
    ReportLoad(report::ReportDefinition definition,
               QString databasePath,
               ReportSource source,
               report::ReportOptions options,
               QObject* parent = nullptr);
    ~ReportLoad() override;

    void start();

signals:
    void loaded(std::shared_ptr<report::Report> report);
    void failed(const QString& error);

private:
    report::ReportDefinition m_definition;
    QString m_databasePath;
    ReportSource m_source;
    report::ReportOptions m_options;
};

} // namespace reports
