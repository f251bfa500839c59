#!/usr/bin/env bash
# usage: fuzz/run.sh <build dir> <seconds per fuzzer>
exit 0
