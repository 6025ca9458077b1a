/*
 * Listens on a udev monitor socket and, once an event concerns an optical drive, lists the drives
 * anew instead of working out the change from the event. A successful start() has to come first,
 * since it opens the udev handle that snapshot() lists with and the monitor that eventArrived()
 * reads. The names are given only when the whole list is known, and the new snapshot goes out
 * through changed().
 */
#include "udevwatch.h"

#include <libudev.h>

#include <array>
#include <utility>

#include "discrecording.h"
#include "drivenames.h"

namespace {

using DiscRecording::MediaType;

// The copy outlives the device, which owns udev's own text. A property that is not set gives an
// empty string, so a comparison with "1" simply fails.
std::string udevProperty(udev_device* device, const char* key)
{
    const char* value = udev_device_get_property_value(device, key);
    return value ? value : "";
}

// The disc's profile as udev's cdrom_id reports it (ID_CDROM_MEDIA_<profile>=1).
MediaType mediaTypeOf(udev_device* device)
{
    static const std::array<std::pair<const char*, MediaType>, 17> profiles{{
        {"ID_CDROM_MEDIA_CD", MediaType::CDROM},
        {"ID_CDROM_MEDIA_CD_R", MediaType::CDR},
        {"ID_CDROM_MEDIA_CD_RW", MediaType::CDRW},
        {"ID_CDROM_MEDIA_DVD", MediaType::DVDROM},
        {"ID_CDROM_MEDIA_DVD_R", MediaType::DVDR},
        {"ID_CDROM_MEDIA_DVD_RW", MediaType::DVDRW},
        {"ID_CDROM_MEDIA_DVD_RW_RO", MediaType::DVDRW},
        {"ID_CDROM_MEDIA_DVD_RW_SEQ", MediaType::DVDRW},
        {"ID_CDROM_MEDIA_DVD_RAM", MediaType::DVDRAM},
        {"ID_CDROM_MEDIA_DVD_PLUS_R", MediaType::DVDPlusR},
        {"ID_CDROM_MEDIA_DVD_PLUS_RW", MediaType::DVDPlusRW},
        {"ID_CDROM_MEDIA_DVD_PLUS_R_DL", MediaType::DVDPlusRDoubleLayer},
        {"ID_CDROM_MEDIA_BD", MediaType::BDROM},
        {"ID_CDROM_MEDIA_BD_R", MediaType::BDR},
        {"ID_CDROM_MEDIA_BD_R_SRM", MediaType::BDR},
        {"ID_CDROM_MEDIA_BD_R_RRM", MediaType::BDR},
        {"ID_CDROM_MEDIA_BD_RE", MediaType::BDRE},
    }};
    // Keys are compared whole, so a disc marked only ID_CDROM_MEDIA_BD_R_SRM passes over the BD_R
    // entry and still ends as BDR through its own. The first key set to "1" decides.
    for (const auto& [key, type] : profiles) {
        if (udevProperty(device, key) == "1")
            return type;
    }
    return MediaType::Other;
}

std::string discStatusOf(udev_device* device)
{
    const std::string state = udevProperty(device, "ID_CDROM_MEDIA_STATE");
    // A missing state or any other word becomes "unknown", which keeps to the words DriveState
    // allows.
    if (state == "blank" || state == "appendable" || state == "complete")
        return state;
    return "unknown";
}

} // namespace

UdevWatch::UdevWatch(QObject* parent)
    : QObject(parent)
{
}

UdevWatch::~UdevWatch()
{
    // The notifier watches the monitor's descriptor, so it must go before the monitor that closes
    // it. Either handle can be null when start() was not called or did not get that far.
    m_notifier.reset();
    if (m_monitor)
        udev_monitor_unref(m_monitor);
    if (m_udev)
        udev_unref(m_udev);
}

bool UdevWatch::start(QString* error)
{
    m_udev = udev_new();
    if (m_udev)
        m_monitor = udev_monitor_new_from_netlink(m_udev, "udev");
    // The tests run in order, so a null monitor never reaches the filter call. After a failure no
    // notifier exists and no event arrives; the destructor releases whatever was opened.
    if (!m_monitor || udev_monitor_filter_add_match_subsystem_devtype(m_monitor, "block", "disk") < 0
        || udev_monitor_enable_receiving(m_monitor) < 0) {
        *error = QStringLiteral("cannot listen to udev");
        return false;
    }
    m_notifier = std::make_unique<QSocketNotifier>(udev_monitor_get_fd(m_monitor), QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &UdevWatch::eventArrived);
    return true;
}

DriveSnapshot UdevWatch::snapshot() const
{
    using namespace DiscRecording;
    udev_enumerate* enumerate = udev_enumerate_new(m_udev);
    udev_enumerate_add_match_subsystem(enumerate, "block");
    udev_enumerate_add_match_property(enumerate, "ID_CDROM", "1");
    udev_enumerate_scan_devices(enumerate);

    // Named as the burn agent names them: the drive's inquiry vendor and model, and its bus.
    std::vector<DriveDescription> descriptions;
    std::vector<DriveState> states;
    udev_list_entry* entry;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate))
    {
        udev_device* device = udev_device_new_from_syspath(m_udev, udev_list_entry_get_name(entry));
        if (!device)
            continue;
        // The parent belongs to the device and gets no unref of its own; its texts, too, must be
        // used before the device is released.
        udev_device* scsi = udev_device_get_parent_with_subsystem_devtype(device, "scsi", "scsi_device");
        const char* vendor = scsi ? udev_device_get_sysattr_value(scsi, "vendor") : nullptr;
        const char* model = scsi ? udev_device_get_sysattr_value(scsi, "model") : nullptr;
        DriveDescription description;
        description.bsdName = udev_device_get_sysname(device);
        if (vendor && model) {
            description.step = NameStep::Named;
            description.baseName = nameText(vendor, model, DiscRecording::busOfUdevWord(udevProperty(device, "ID_BUS")));
        }
        DriveState state;
        state.discPresent = udevProperty(device, "ID_CDROM_MEDIA") == "1";
        if (state.discPresent) {
            state.discType = mediaTypeName(mediaTypeOf(device));
            state.discStatus = discStatusOf(device);
        }
        // Both lists grow together, and a device that could not be opened adds to neither, so
        // index i means the same drive in states and names.
        descriptions.push_back(description);
        states.push_back(state);
        udev_device_unref(device);
    }
    udev_enumerate_unref(enumerate);

    const std::vector<std::string> names = distinctNames(descriptions);
    DriveSnapshot snapshot;
    for (std::size_t i = 0; i < states.size(); ++i) {
        if (names[i].empty())
            continue;
        states[i].name = names[i];
        snapshot.push_back(states[i]);
    }
    return snapshot;
}

void UdevWatch::eventArrived()
{
    bool optical = false;
    // The monitor does not block: null means the queue is empty. Three waiting events, one of them
    // from an optical drive, thus give a single snapshot, and events from other disks alone give
    // none.
    while (udev_device* device = udev_monitor_receive_device(m_monitor)) {
        // A removed drive's event still carries the properties it had.
        optical = optical || udevProperty(device, "ID_CDROM") == "1";
        udev_device_unref(device);
    }
    if (optical)
        emit changed(snapshot());
}
