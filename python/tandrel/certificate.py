"""CURVE certificates: the ZPL files that `tandrel keygen`, czmq's zcert and pyzmq's zmq.auth write.

A pair is a public ``NAME.key`` and a secret ``NAME.key_secret``; the metadata's ``name`` lists the
member names the key may register, separated by spaces.
"""
import os
import re
import stat

import zmq

_LARGEST_FILE = 64 * 1024
# A value in quotes, or one word without them (pyzmq writes the metadata so).
_LINE = re.compile(r'\s+([A-Za-z0-9_-]+)\s*=\s*(?:"([^"]*)"|([^"#\s]+))\s*(?:#.*)?')
_Z85 = re.compile(r"[0-9a-zA-Z.\-:+=^!/*?&<>()\[\]{}@%$#]{40}")


class CertificateError(ValueError):
    """A certificate file that cannot be read or used; the message names the file and why."""


def is_key(text):
    """Whether text is a CURVE key as certificates hold it: 40 characters of Z85."""
    return isinstance(text, str) and _Z85.fullmatch(text) is not None


class Certificate:
    """A key pair, or a public key alone, with the names it may register. A plain value."""

    def __init__(self, public_key, secret_key=None, names=()):
        self.public_key = public_key
        self.secret_key = secret_key
        self.names = list(names)

    @classmethod
    def read_public(cls, path):
        certificate = cls._read(path, secret=False)
        if certificate.secret_key is not None:
            raise CertificateError(f"certificate {path}: holds a secret key; a public certificate is handed "
                                   "to others, so pass the NAME.key file")
        return certificate

    @classmethod
    def read_secret(cls, path):
        certificate = cls._read(path, secret=True)
        if certificate.secret_key is None:
            raise CertificateError(f"certificate {path}: holds no secret key; pass the NAME.key_secret file")
        if zmq.curve_public(certificate.secret_key.encode()).decode() != certificate.public_key:
            raise CertificateError(f"certificate {path}: its secret key does not belong to its public key")
        return certificate

    @classmethod
    def _read(cls, path, secret):
        # Never opened unless a regular file: a FIFO or a device may block or act when opened.
        try:
            status = os.stat(path)
        except OSError as error:
            raise CertificateError(f"certificate {path}: cannot open it: {error.strerror}") from None
        if not stat.S_ISREG(status.st_mode):
            raise CertificateError(f"certificate {path}: not a regular file; a certificate is read from a "
                                   "regular file only")
        if secret and status.st_mode & 0o077:
            raise CertificateError(f"certificate {path}: a secret certificate that group or others may read "
                                   f"(mode {status.st_mode & 0o7777:04o}); make it its owner's alone: "
                                   f"chmod 600 {path}")
        if status.st_size > _LARGEST_FILE:
            raise CertificateError(f"certificate {path}: {status.st_size} bytes, too large for a certificate")
        with open(path, "rb") as file:
            text = file.read(_LARGEST_FILE + 1).decode("utf-8", "replace")
        section = None
        fields = {}
        for number, line in enumerate(text.splitlines(), 1):
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            if not line[0].isspace():
                section = line.strip()
                continue
            match = _LINE.fullmatch(line)
            if match is None:
                raise CertificateError(f"certificate {path}: line {number}: not a 'key = \"value\"' line")
            fields[(section, match.group(1))] = match.group(2) if match.group(2) is not None else match.group(3)
        public = fields.get(("curve", "public-key"))
        if not is_key(public):
            raise CertificateError(f"certificate {path}: no public-key of 40 characters of Z85 under curve")
        secret_key = fields.get(("curve", "secret-key"))
        if secret_key is not None and not is_key(secret_key):
            raise CertificateError(f"certificate {path}: the secret-key is not 40 characters of Z85")
        names = fields.get(("metadata", "name"), "").split()
        return cls(public, secret_key, names)
