#pragma once

#include <QThread>

class OzBurnerJob;

// One of a job's two workers: runs the job function of its type on its job.
class BurnerThread : public QThread {
    Q_OBJECT
public:
    explicit BurnerThread(QObject* parent = nullptr);

    void SetBurnerJob(OzBurnerJob* job, int type);
    // Waits up to `ms` for the thread to end, in 100 ms slices between which the calling thread's
    // events are processed, so that the job's messages still reach it. True when the thread ended.
    bool waitMessage(int ms);

protected:
    void run() override;

private:
    OzBurnerJob* m_job = nullptr;
    int m_type = 0;
};
