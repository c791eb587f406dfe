// The gzip reader and writer live in base; history keeps its names.
#pragma once

#include "base/gzip.h"

namespace cardora::history {

using base::GzipAppend;
using base::GzipCompress;
using base::GzipDecompress;
using base::kGzipInvalidChecksum;
using base::kGzipInvalidHeader;
using base::kGzipUnexpectedEOF;

}  // namespace cardora::history
