#include "postvane/reports/ReportLoad.h"

#include <QEventLoop>

#include <thread>

namespace reports {

ReportLoad::ReportLoad(report::ReportDefinition definition,
                       QString databasePath,
                       ReportSource source,
                       report::ReportOptions options,
                       QObject* parent)
    : QObject(parent)
    , m_definition(std::move(definition))
    , m_databasePath(std::move(databasePath))
    , m_source(std::move(source))
    , m_options(std::move(options))
{}

ReportLoad::~ReportLoad() = default;

void ReportLoad::start()
{
    QString error;
    std::unique_ptr<report::Report> opened;
    {
        // The windows keep being served while the rows are gathered.
        QEventLoop loop;
        std::thread worker([&] {
            opened = report::Report::open(
                std::move(m_definition), m_databasePath, m_source.recordSource, m_source.fields, m_options, &error);
            QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        });
        loop.exec();
        worker.join();
    }
    if (opened)
        emit loaded(std::move(opened));
    else
        emit failed(error);
}

} // namespace reports
