#!/usr/bin/env bash
# Placeholder until the icon fonts are wired in.
exit 0
