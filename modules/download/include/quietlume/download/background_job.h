#pragma once

#include <QObject>

#include <functional>
#include <thread>

namespace quietlume {

// Runs one piece of blocking work (a transfer, a hash) on its own thread and tells
// its owner's thread when it is done. Whatever the work posts back runs on the
// owner's thread, in order, and only while the job exists; destroying the job
// waits for the work, so its owner must first ask the work to stop.
class BackgroundJob : public QObject {
    Q_OBJECT
public:
    explicit BackgroundJob(QObject *parent = nullptr);
    ~BackgroundJob() override;

    void start(std::function<void()> work);
    void post(std::function<void()> onOwnerThread);

signals:
    void finished();

private:
    std::thread m_thread;
};

}  // namespace quietlume
