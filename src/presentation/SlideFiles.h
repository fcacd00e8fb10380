#pragma once

#include <string>

#include "model/Recording.h"

namespace orvanta::presentation {

// N of a name "slide.N.jpg" (N from 0), or -1.
int slideImageNumber(const std::string& name);

// Registers the files of the recording's slide streams with the given tag as files to upload, from
// each stream's folder RECORDING/GUID (GUID: the stream's Guid, which must be a UUID):
// - the last presentation copy "*EXT" (EXT: copyExtension, with its dot), zipped beside it into
//   "NAME.zip" (remote "GUID_ET/NAME.zip"; the archive holds the copy under its own name);
// - every "slide.N.jpg" (remote "GUID_ET/images/SlideN.jpg").
// A folder that cannot be read is logged and gets no records; a missing copy is logged; a copy that
// cannot be zipped is logged and its archive registered all the same (the upload then reports it
// missing); a file already registered is not registered again. Main thread.
void registerSlideStreamFiles(model::Recording& recording, const std::string& tag, const std::string& copyExtension);

}  // namespace orvanta::presentation
