#pragma once

#include <QThread>

// Never started: it exists so that any thread, including one Qt did not make, can sleep through
// QThread's protected msleep.
class MyThread : public QThread {
public:
    explicit MyThread(QObject* parent = nullptr);
    ~MyThread() override;

    static void MySleep(int ms);
};
