#pragma once
// The sample game's four-wheel car and the ground it drives on, both without
// meshes: physics alone, for the boot script to drive and print. The boot
// script places them behind the camera, out of the frames' view.

#include "tools/datagen/unit_resource_writer.h"

namespace datagen {

inline constexpr const char* SAMPLE_CAR_UNIT = "units/sample_car";
inline constexpr const char* SAMPLE_CAR_GROUND_UNIT = "units/sample_car_ground";
// Nodes "root" (0), "chassis" on the root (1) and the wheels "wheel_fl",
// "wheel_fr", "wheel_rl", "wheel_rr" on the chassis; the vehicle "car" on the
// chassis's dynamic actor "body": a 2 x 4 x 1 m convex box and four convex
// wheels. It drives forward along its +y; its inputs rise and fall at 10 a
// second, its gears are shifted by hand (-1 reverse, 0 neutral, 1 first) and
// it steers fully at any speed.
UnitResourceDesc sample_car_unit();
// A static box 20 m wide, 1 m thick and 4 km long whose top is on its root
// node: it reaches 30 m ahead of the root along +y and the rest behind.
UnitResourceDesc sample_car_ground_unit();

}  // namespace datagen
