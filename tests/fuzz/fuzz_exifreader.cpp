// The EXIF reader over any file: orientation and every text.
#include "fuzzinput.h"
#include "ozmexifinfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const OzmExifInfo info(FuzzInput::write(data, size));
    int characters = info.Orientation();
    for (int n = 0; n < OzmExifInfo::PropertyCount; ++n)
        characters += info.property(OzmExifInfo::PROPERTY_TYPE(n)).size();
    return characters < 0;
}
