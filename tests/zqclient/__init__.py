"""Client of the USB server's wire protocol, for tests and checks by hand.

ZqClient speaks the protocol over plain TCP or TLS: 16-byte big-endian
request headers, 24-byte replies, 16-byte notices. A reader thread sorts
what arrives into replies (by request id and type), completions and
notices; "closed" and "timeout" are results of their own.

    with ZqClient("192.168.77.2") as c:
        c.hello(0x01020304)
        for entry in c.device_list().entries: ...
        c.open(0, 1, "alice")
"""

from .client import (ZqClient, Reply, Notice, Closed, Timeout, DeviceEntry, CLOSED, TIMEOUT,
                     sha1_proof, des_proof, keyblock_sha, keyblock_des, pick_nonce,
                     HELLO, DEVICE_LIST_OLD, PROBE_INTERFACE, RELEASE_INTERFACE, CLOSE_DEVICE,
                     SUBMIT_URB, UNLINK_URB, ABORT_ENDPOINT, CLEAR_HALT, RESET_DEVICE, KEEP_ALIVE,
                     DEVICE_GONE, ACCESS_NOTICE, SET_CONFIGURATION, PORT_TAGS, DEVICES_IN_USE,
                     DEVICE_NAME, OPEN_DEVICE, DEVICE_STATUS, SERVER_INFO, DEVICE_LIST,
                     OPEN_DEVICE_KEY, SERVER_INFO_EX, REPLY, URB_PARTIAL)

__all__ = [name for name in dir() if not name.startswith("_")]
