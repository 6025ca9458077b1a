// The jobs' drives through the device manager's opened drives.
#include "jobdrive.h"

#include "idevicemanager.h"
#include "ozburncmdprocess.h"
#include "ozdevicemanager.h"

namespace {

QList<int> ratesOf(const QVector<BurnDiscSpeed>& speeds)
{
    QList<int> rates;
    for (const BurnDiscSpeed& speed : speeds)
        rates << speed.iRate;
    return rates;
}

class ManagedDrive : public JobDrive {
public:
    ManagedDrive(IDeviceManager* manager, OzBurner* burner) : m_manager(manager), m_burner(burner) {}
    ~ManagedDrive() override { m_burner->Release(); }

    QString name() const override
    {
        const OzBurnerInfo* info = m_burner->GetBurnerInfo();
        return info ? info->strName : QString();
    }

    int writeTypes() const override
    {
        const OzBurnerInfo* info = m_burner->GetBurnerInfo();
        return info ? info->iWriteType : 0;
    }

    Query queryDisc() override
    {
        m_disc = m_burner->GetDiscInfo();
        if (m_disc)
            return Query::Disc;
        // An agent that could not run must not read as an empty drive, which would ask for a
        // disc for ever.
        return m_burner->DiscQueryFailedToStart() ? Query::ToolFailed : Query::NoDisc;
    }

    OzDiscInfo* disc() const override { return m_disc; }

    QList<int> storedSpeeds() const override
    {
        const OzBurnerInfo* info = m_burner->GetBurnerInfo();
        return info ? ratesOf(info->vecSpeeds) : QList<int>();
    }

    QList<int> freshSpeeds() override
    {
        OzBurnerInfo probe;
        probe.strName = name();
        probe.iWriteType = writeTypes();
        OzDiscInfo* disc = nullptr;
        OzBurnCmdProcess process(dynamic_cast<OzDeviceManager*>(m_manager));
        process.GetDisc(&probe, disc);
        delete disc;
        return ratesOf(probe.vecSpeeds);
    }

    bool erase(int mode, IBurnerCmdCallBack* callback) override
    {
        m_burner->SetOzBurnerJob(callback);
        const int erased = m_burner->Erase(mode);
        m_burner->SetOzBurnerJob(nullptr);
        return erased == 1;
    }

    QString recorderAddress() override
    {
        OzBurnCmdProcess process(dynamic_cast<OzDeviceManager*>(m_manager));
        return process.GetMacDeviceByBurnerInfoName(name());
    }

    bool recorderSaysEmpty(const QString& address) override
    {
        OzBurnCmdProcess process(dynamic_cast<OzDeviceManager*>(m_manager));
        return process.MacGetIsNewDiskStatus(address);
    }

private:
    IDeviceManager* m_manager;
    OzBurner* m_burner;
    OzDiscInfo* m_disc = nullptr;
};

class ManagedDevices : public JobDevices {
public:
    explicit ManagedDevices(IDeviceManager* manager) : m_manager(manager) {}

    std::unique_ptr<JobDrive> open(const QString& name) override
    {
        OzBurner* burner = m_manager ? m_manager->OpenBurner(name) : nullptr;
        if (!burner)
            return nullptr;
        return std::make_unique<ManagedDrive>(m_manager, burner);
    }

private:
    IDeviceManager* m_manager;
};

} // namespace

std::unique_ptr<JobDevices> makeJobDevices(IDeviceManager* manager)
{
    return std::make_unique<ManagedDevices>(manager);
}
