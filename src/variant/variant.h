// Package variant: game specifications, the registry and the rotations.
#pragma once

#include "variant/builtin.h"
#include "variant/registry.h"
#include "variant/rotation.h"
#include "variant/spec.h"
