#pragma once

#include <string>

#include "common/ProgramError.h"
#include "updater/UpdateFeed.h"

namespace tallowmere {

// Checks a downloaded archive against its feed entry before anything is unpacked: its length,
// its SHA-256 and its Ed25519ph signature (RFC 8032, the pre-hashed form, so the archive is
// read in pieces and never held whole) made with the key whose public half is `publicKey`
// (32 raw bytes). Reads the file through one descriptor.
Status verifyReleaseArchive(const std::string& archivePath, const ReleaseEntry& release, const std::string& publicKey);

}  // namespace tallowmere
