"""Stands first on PATH as curl: logs its argument vector and the proxy variables it was
given (CURL_SHIM_LOG), then runs the real curl with the same arguments."""
import json
import os
import sys

PROXY = ("HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "http_proxy", "https_proxy", "all_proxy")
with open(os.environ["CURL_SHIM_LOG"], "a") as f:
    f.write(json.dumps({"argv": sys.argv[1:], "proxy": {k: os.environ[k] for k in PROXY if k in os.environ}}) + "\n")
real = os.environ["REAL_CURL"]
os.execv(real, [real, *sys.argv[1:]])
