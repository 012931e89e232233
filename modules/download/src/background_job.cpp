/*
 * Runs work on a std::thread and carries results back through queued calls on the job object; the
 * destructor joins, keeping the job alive while work runs.
 */
#include "quietlume/download/background_job.h"

namespace quietlume {

BackgroundJob::BackgroundJob(QObject *parent) : QObject(parent) {}

BackgroundJob::~BackgroundJob()
{
    if (m_thread.joinable()) m_thread.join();
}

void BackgroundJob::start(std::function<void()> work)
{
    m_thread = std::thread([this, work = std::move(work)] {
        work();
        post([this] { emit finished(); });
    });
}

void BackgroundJob::post(std::function<void()> onOwnerThread)
{
    QMetaObject::invokeMethod(this, std::move(onOwnerThread), Qt::QueuedConnection);
}

}  // namespace quietlume
