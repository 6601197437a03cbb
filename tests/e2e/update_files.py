"""Builds firmware update files: a 128-byte header (magic "VZDF", image
type, payload CRC-32 from 0 without inversion, payload size, version, a
list of up to fifteen product entries, product id | revision << 24, little
endian) and the payload. Any field may be given wrong on purpose."""

import struct
import zlib

HEADER_SIZE = 128


def crc32(data):
    """The update's CRC-32: table of 0xEDB88320, from 0, no inversion."""
    return zlib.crc32(data, 0xffffffff) ^ 0xffffffff


def entry(product, hw_major, hw_minor):
    """A compatibility entry for |product| on hardware |hw_major|.|hw_minor|."""
    return product | ((hw_major << 4 | hw_minor) << 24)


def build_update(payload, entries=(entry(319, 2, 1),), image_type=b"RTFS", version=(20, 2, 7),
                 magic=b"VZDF", payload_size=None, checksum=None):
    header = bytearray(HEADER_SIZE)
    header[0:4] = magic
    header[4:8] = image_type.ljust(4, b"\0")
    struct.pack_into(">II", header, 8, crc32(payload) if checksum is None else checksum,
                     len(payload) if payload_size is None else payload_size)
    struct.pack_into(">BBH", header, 32, *version)
    for i, value in enumerate(entries[:15]):
        struct.pack_into("<I", header, 68 + 4 * i, value)
    return bytes(header) + payload
