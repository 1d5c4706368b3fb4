// The live view server against the simulated radar, camera and event producer, inside
// the rig's sandbox: its status document shows what they do.
#include "events.h"
#include "json_post.h"
#include "private_bus.h"
#include "scenario.h"
#include "sim_camera_process.h"
#include "sim_events_process.h"
#include "temp_dir.h"
#include "view_model.h"
#include "zone_scenario.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// A person standing at 45 degrees, a small object, and a person inside the exclusion area.
constexpr char scenario_text[] = R"({
  "rate_hz": 10, "max_range": 100,
  "objects": [
    {"id": 5, "class": 3, "speed": 0, "waypoints": [[10.0, 10.0]]},
    {"id": 6, "class": 5, "speed": 0, "waypoints": [[-10.0, 20.0]]},
    {"id": 7, "class": 3, "speed": 0, "waypoints": [[-15.0, 15.0]]}
  ],
  "zones": [{"id": 1, "areas": [{"name": "gate", "kind": "excludeArea",
                                 "polygon": [[-0.2, 0.1], [-0.1, 0.1], [-0.2, 0.3]]}]}]
})";

json_t *member(json_t *object, const char *path)
{
        g_auto(GStrv) keys = g_strsplit(path, ".", -1);
        for (gchar **key = keys; *key && object; key++)
                object = json_object_get(object, *key);
        return object;
}

double number(json_t *object, const char *path)
{
        return json_number_value(member(object, path));
}

json_t *object_with_id(json_t *status, json_int_t id)
{
        json_t *objects = json_object_get(status, "objects");
        for (size_t i = 0; i < json_array_size(objects); i++)
                if (json_member_integer(json_array_get(objects, i), "id") == id)
                        return json_array_get(objects, i);
        return nullptr;
}

class SimView : public ::testing::Test {
protected:
        void SetUp() override
        {
                const std::string scenario = dir_.file("scenario.json"), scene = dir_.file("scene.sock");
                ASSERT_TRUE(g_file_set_contents(scenario.c_str(), scenario_text, -1, nullptr));
                radar_ = std::make_unique<ChildProcess>(std::vector<std::string>{SIM_RADAR, "--socket", scene, scenario});
                ASSERT_TRUE(radar_->wait_for_line("sim-radar: serving"));
                view_ = std::make_unique<ChildProcess>(std::vector<std::string>{
                        SIM_VIEW, "--socket", socket(), "--scenario", scenario, "--scene-socket", scene,
                        "--camera-control", camera_.control_socket()}, sanitizer_options_without_leak_check());
                ASSERT_TRUE(view_->wait_for_line("sim-view: ready"));
        }

        void TearDown() override
        {
                if (view_) {
                        EXPECT_EQ(view_->stop(), 0);
                        EXPECT_FALSE(g_file_test(socket().c_str(), G_FILE_TEST_EXISTS)) << "the socket stays";
                }
        }

        std::string socket() const { return dir_.file("view.sock"); }

        HttpAnswer get(const std::string &path)
        {
                return http_request({.unix_socket = socket(), .url = "http://unit" + path, .method = "GET"});
        }

        JsonPtr status()
        {
                HttpAnswer answer = get("/sim/status");
                EXPECT_EQ(answer.status, 200);
                return std::move(answer.json);
        }

        // The status once it meets condition; else a failure naming what, and an empty status.
        JsonPtr wait_for(const std::function<bool(json_t *)> &condition, const std::string &what)
        {
                JsonPtr last;
                if (poll_until([&] { return (last = status()) && condition(last.get()); }, 10.0, 50))
                        return last;
                ADD_FAILURE() << "never " << what << "; last status: " << json_compact(last.get());
                return JsonPtr(json_object());
        }

        PrivateBus bus_;
        SimEventsProcess events_{bus_.address()};
        SimCameraProcess camera_;
        TempDir dir_{"trelvo-view"};
        std::unique_ptr<ChildProcess> radar_;
        std::unique_ptr<ChildProcess> view_;
};

TEST_F(SimView, ServesItsPageAndShowsTheObjectsTheCameraTheEventsAndTheFigures)
{
        // The page and nothing else.
        HttpAnswer page = get("/sim/");
        EXPECT_EQ(page.status, 200);
        EXPECT_NE(page.body.find("<canvas"), std::string::npos);
        for (const char *file : {"/sim/main.js", "/sim/draw.js", "/sim/panel.js", "/sim/view.css"})
                EXPECT_EQ(get(file).status, 200) << file;
        for (const char *missing : {"/sim/nothing.js", "/sim/.hidden.js", "/sim/index.txt", "/other"})
                EXPECT_EQ(get(missing).status, 404) << missing;
        const long escaped = get("/sim/..%2Fview_model.cpp").status;
        EXPECT_TRUE(escaped == 400 || escaped == 404) << escaped;

        // The objects as the radar plays them, with the class names it announced.
        JsonPtr s = wait_for([](json_t *doc) { return json_array_size(json_object_get(doc, "objects")) == 3; },
                             "showed the three objects");
        json_t *person = object_with_id(s.get(), 5);
        ASSERT_TRUE(person);
        EXPECT_STREQ(json_string_value(json_object_get(person, "class")), "Human");
        EXPECT_NEAR(json_number_value(json_object_get(person, "range")), std::hypot(10.0, 10.0), 1e-3);
        EXPECT_NEAR(json_number_value(json_object_get(person, "azimuth")), 45.0, 1e-3);
        EXPECT_TRUE(json_is_true(json_object_get(person, "followed")));
        EXPECT_FALSE(json_is_true(json_object_get(object_with_id(s.get(), 6), "followed"))) << "small objects are off";
        EXPECT_FALSE(json_is_true(json_object_get(object_with_id(s.get(), 7), "followed"))) << "inside the exclusion area";

        // The camera where it is turned, with its field angle from the zoom.
        ASSERT_TRUE(camera_.teleport(45.0, -5.0, 1.0));
        s = wait_for([](json_t *doc) { return std::fabs(number(doc, "camera.pan") - 45.0) < 0.01; },
                     "showed the camera at pan 45");
        EXPECT_NEAR(number(s.get(), "camera.field_angle"), 62.9, 0.01);
        EXPECT_TRUE(json_is_true(json_object_get(object_with_id(s.get(), 5), "in_view")));

        // Pointed at the person past its first second: all of the counted time is in view.
        s = wait_for([](json_t *doc) { return number(doc, "figures.counted_s") > 0.5; }, "counted half a second");
        EXPECT_DOUBLE_EQ(number(s.get(), "figures.in_view_share"), 1.0);
        // Counted in steps of the camera's 50 ms status: one step may straddle the second.
        EXPECT_LE(number(s.get(), "figures.counted_s"), number(s.get(), "time_s") - 1.0 + 0.1)
                << "the first second of an object is not counted";

        // Zoomed in on another direction: out of view, and the share drops.
        ASSERT_TRUE(camera_.teleport(-45.0, -5.0, 9999.0));
        s = wait_for([](json_t *doc) { return number(doc, "figures.in_view_share") < 0.9; }, "let the share drop");
        EXPECT_NEAR(number(s.get(), "camera.field_angle"), 2.2, 0.01);
        EXPECT_FALSE(json_is_true(json_object_get(object_with_id(s.get(), 5), "in_view")));
        EXPECT_TRUE(json_is_null(member(s.get(), "figures.first_move_s"))) << "no move yet";

        // The service's state event, then a move: the first move counts from then on.
        ASSERT_TRUE(declare_state_event());
        send_state_event("connected");
        s = wait_for([](json_t *doc) { return g_strcmp0(json_string_value(member(doc, "service.state")), "connected") == 0; },
                     "showed the state");
        EXPECT_EQ(json_array_size(member(s.get(), "service.events")), 2u) << "the declaration and the event";
        undeclare_state_event();

        ASSERT_EQ(http_request({.url = "http://root:pass@127.0.0.1/zelk-cgi/com/ptz.cgi?continuouspantiltmove=10,0"
                                       "&continuouszoommove=0", .method = "GET"}).status, 200);
        s = wait_for([](json_t *doc) { return json_integer_value(member(doc, "figures.moves")) == 1; }, "counted the move");
        EXPECT_GE(number(s.get(), "figures.first_move_s"), 0.0);
        EXPECT_LT(number(s.get(), "figures.first_move_s"), 5.0);
}

TEST(SimViewModel, AnglesDifferTheShortWayRoundAndEveryScenarioLoads)
{
        // Whether an object is in view turns on this near the back of the circle.
        EXPECT_DOUBLE_EQ(view_angle_difference(-170.0, 170.0), 20.0);
        EXPECT_DOUBLE_EQ(view_angle_difference(170.0, -170.0), -20.0);

        g_autoptr(GDir) dir = g_dir_open(SCENARIOS, 0, nullptr);
        ASSERT_TRUE(dir);
        int count = 0;
        for (const char *name; (name = g_dir_read_name(dir));) {
                if (!g_str_has_suffix(name, ".json"))
                        continue;
                const std::string path = std::string(SCENARIOS) + "/" + name;
                Scenario scenario;
                g_autoptr(GError) error = nullptr;
                EXPECT_TRUE(scenario_load(path.c_str(), &scenario, &error)) << name << ": " << error->message;
                std::vector<SimZone> zones;
                std::string zone_error;
                EXPECT_TRUE(zone_scenario_parse(file_text(path), zones, &zone_error)) << name << ": " << zone_error;
                count++;
        }
        EXPECT_GE(count, 7);
}

} // namespace
