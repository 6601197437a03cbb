"""A small SLP client for the tests (see client.py)."""

from .client import SlpClient, SlpReply, attribute_predicate, SERVICE_TYPE  # noqa: F401
