// The simulated camera's moves, stepped directly, and the program taking the service's
// commands on the real ports (inside the rig's sandbox).
#include "ptz_dynamics.h"
#include "sim_camera_process.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

void step_for(PtzState *state, double seconds)
{
        for (int i = 0; i < static_cast<int>(std::lround(seconds / 0.01)); i++)
                ptz_dynamics_step(state, 0.01);
}

TEST(PtzDynamics, ContinuousMovesFollowTheSpeedWithLagAndStopDead)
{
        PtzState state;
        ptz_dynamics_teleport(&state, 170.0, 10.0, 9000.0);
        ptz_dynamics_set_speed(&state.pan, 50.0);
        ptz_dynamics_set_speed(&state.tilt, 200.0); // clamped to 100
        ptz_dynamics_set_speed(&state.zoom, 100.0);
        ptz_dynamics_step(&state, ptz_time_constant); // one time constant: 63 % of the speed
        EXPECT_NEAR(state.pan.velocity, 0.632 * 0.5 * ptz_pan_max_speed, 0.5);
        step_for(&state, 1.0);
        EXPECT_NEAR(state.pan.velocity, 0.5 * ptz_pan_max_speed, 0.1);
        EXPECT_LT(state.pan.position, -100.0); // wrapped past 180
        EXPECT_EQ(state.tilt.position, ptz_tilt_max); // against the end stops
        EXPECT_EQ(state.zoom.position, ptz_zoom_max);
        EXPECT_EQ(state.tilt.velocity, 0.0);

        for (PtzChannel *channel : {&state.pan, &state.tilt, &state.zoom})
                ptz_dynamics_set_speed(channel, 0.0);
        step_for(&state, 1.0);
        const double stopped_at = state.pan.position;
        EXPECT_FALSE(ptz_dynamics_moving(state));
        ptz_dynamics_step(&state, 0.5);
        EXPECT_EQ(state.pan.position, stopped_at); // a stopped camera reports the same position

        ptz_dynamics_set_speed(&state.tilt, -100.0);
        step_for(&state, 0.5);
        EXPECT_LT(state.tilt.velocity, -0.9 * ptz_tilt_max_speed);
}

// ---- the program on its ports

HttpAnswer ptz(const std::string &query)
{
        HttpRequest request;
        request.url = "http://root:pass@127.0.0.1/zelk-cgi/com/ptz.cgi?" + query;
        request.method = "GET";
        return http_request(request);
}

double reported(const std::string &body, const char *key)
{
        const size_t at = body.find(std::string(key) + "=");
        return at == std::string::npos ? std::nan("") : std::strtod(body.c_str() + at + strlen(key) + 1, nullptr);
}

TEST(SimCamera, MovesChangeTheReportedPosition)
{
        SimCameraProcess camera({"--pan", "10", "--tilt", "-10", "--zoom", "500"});
        ASSERT_TRUE(camera.ready());
        EXPECT_EQ(ptz("pan=0.000000&tilt=-45.000000&zoom=100.000000").status, 200);
        ASSERT_TRUE(camera.wait_for([](const SimCameraStatus &s) { return !s.moving; }, "arrival", 5.0));
        const std::string body = ptz("query=position").body;
        EXPECT_NEAR(reported(body, "pan"), 0.0, 0.01);
        EXPECT_NEAR(reported(body, "tilt"), -45.0, 0.01);
        EXPECT_EQ(reported(body, "zoom"), 100.0);

        ASSERT_TRUE(camera.set_fault("zoom_half_scale", true));
        EXPECT_EQ(reported(ptz("query=position").body, "zoom"), 50.0);

        EXPECT_EQ(ptz("continuouspantiltmove=50,x").status, 400);
        EXPECT_FALSE(camera.status().moving);

        ASSERT_TRUE(camera.set_home(90.0, -20.0, 1.0));
        EXPECT_EQ(ptz("move=home").status, 200);
        ASSERT_TRUE(camera.wait_for([](const SimCameraStatus &s) { return !s.moving && s.pan == 90.0; }, "home", 5.0));
        EXPECT_EQ(camera.stop(), 0);
}

} // namespace
