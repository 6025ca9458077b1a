#pragma once

#include "idevicemanager.h"

class OzBurnerJob;
class OzDiscInfo;

// Hands the progress of an engine erase to the job as erase messages.
class BurnerCmdErase : public IBurnerCmdCallBack {
public:
    explicit BurnerCmdErase(OzBurnerJob* job);
    void burnerCmdCallStatus(int status, int value, void* data) override;

private:
    OzBurnerJob* m_job;
};

// The disc checks a job runs on worker A before it burns or erases. Every step clears `gaveUp` and
// answers whether it passed; a failed step with `gaveUp` clear makes the job run the check again,
// with it set the user gave up. A step that cannot go on for a reason no answer changes (the burn
// agent does not run) sets the job's failure code and `gaveUp`.
class OzBurnerCheck {
public:
    explicit OzBurnerCheck(OzBurnerJob* job);

    bool deviceOk() const { return m_deviceOk; }

    bool CheckDisc(bool& gaveUp);
    bool CheckDiscOnly(bool& gaveUp);
    bool CheckEraseDisc(bool& gaveUp);

    bool GetDevice(bool& gaveUp);
    bool WaitDisc(bool& gaveUp);
    bool IsDiscNeedCDOrDVD(bool& gaveUp);
    bool IsCanWriteDisc(bool& gaveUp);
    bool IsCanWriteDisc2(bool& gaveUp);
    bool CheckDiscSizeIsEnough(bool& gaveUp);
    bool DiscIsEmpty(bool& gaveUp);

private:
    // The disc the last wait found; an error-log entry when there is none.
    const OzDiscInfo* currentDisc() const;
    // Asks question `question`; answer 0 sets `gaveUp`. The step fails either way.
    bool refuse(int question, bool& gaveUp);
    bool engineErase(bool& gaveUp);

    OzBurnerJob* m_job;
    bool m_deviceOk = true;
};
