/*
 * Tests the Rozu crowd, which wraps a Detour crowd, on the sample level's navigation mesh. The
 * fixture loads the mesh, and a test then makes a crowd, adds agents, gives them goals and steps
 * the simulation; results are read through the rozu_crowd functions and straight from the two
 * agent arrays, detour_crowd's and rozu_agents. An update refreshes at most six agents, and an
 * agent's active counter tells how long it has waited: 1 after a refresh, one more for each update
 * without. The parametrised test compares the crowd with stock Detour, and the death tests run bad
 * calls in child processes, since an assertion ends the process unless reports are made to return.
 */
#include "foundation/memory/memory_globals.h"
#include "foundation/profiler/profiler.h"
#include "foundation/profiler/statistics.h"
#include "rozu/axes.h"
#include "rozu/rozu.h"
#include "rozu/rozu_crowd.h"
#include "rozu/setup.h"
#include "tests/rozu/rozu_test_support.h"
#include "tests/support/console_hooks_double.h"

#include <DetourCommon.h>
#include <DetourCrowd.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

using namespace kelvaron;

namespace {

// Parameters shared by the tests. The maximum speed of 3.5 matters beyond movement, as the scaled
// speed test divides by it.
dtCrowdAgentParams agent_params(float separation_weight = 2.0f, unsigned char avoidance = 0)
{
	dtCrowdAgentParams p;
	// Clears the fields not set below as well, among them queryFilterType, which so starts at 0,
	// and the user data pointer.
	memset(&p, 0, sizeof p);
	p.radius = 0.5f;
	p.height = 2.0f;
	p.maxAcceleration = 8.0f;
	p.maxSpeed = 3.5f;
	p.collisionQueryRange = 6.0f;
	p.pathOptimizationRange = 15.0f;
	p.separationWeight = separation_weight;
	// Separation is switched on only above a weight of 0.1: a weight of 0.5 sets the flag, 0.0
	// leaves it out.
	p.updateFlags = DT_CROWD_ANTICIPATE_TURNS | DT_CROWD_OBSTACLE_AVOIDANCE | DT_CROWD_OPTIMIZE_VIS |
	                DT_CROWD_OPTIMIZE_TOPO | (separation_weight > 0.1f ? DT_CROWD_SEPARATION : 0);
	p.obstacleAvoidanceType = avoidance;
	return p;
}

// Starts left of the sample level's wall, in a grid of 1.5 m.
Vector3 start_position(int i) { return Vector3{2.0f + 1.5f * float(i % 4), 2.0f + 1.5f * float(i / 4), 0.0f}; }
// Goals right of the wall: the paths go round its open end.
Vector3 goal_position(int i) { return Vector3{14.0f + 1.5f * float(i % 4), 3.0f + 1.5f * float(i / 4), 0.0f}; }

// A crowd over the sample level's navigation mesh set.
class RozuCrowdTest : public testing::Test {
protected:
	RozuCrowdTest() : bytes(rozu_test::sample_navmesh_set())
	{
		navmesh = rozu_navmesh_create(rozu_allocator(), nullptr, bytes.data(), bytes.size());
		EXPECT_NE(nullptr, navmesh);
		rozu_navmesh_init(navmesh);
	}
	~RozuCrowdTest() override
	{
		// The crowd goes before the mesh it was made over. A test that does not call make_crowd
		// passes null here, so rozu_crowd_destroy has to accept it.
		rozu_crowd_destroy(crowd);
		rozu_navmesh_destroy(navmesh);
	}

	// A failed ASSERT leaves only this function and not the calling test. The 0.6 is the largest
	// agent radius the crowd is set up for, just above the 0.5 of agent_params.
	void make_crowd(int max_agents)
	{
		crowd = rozu_crowd_create(rozu_allocator(), rozu_navmesh_navmesh(navmesh));
		ASSERT_NE(nullptr, crowd);
		ASSERT_TRUE(rozu_crowd_init(crowd, max_agents, 0.6f));
	}
	// Gives back the agent's slot, or -1 when the crowd is full. The type picks the query filter
	// the agent finds its paths with.
	int add(const Vector3& p, uint8_t type = 0, float separation = 2.0f)
	{
		dtCrowdAgentParams params = agent_params(separation);
		return rozu_crowd_add_agent(crowd, p, params, type);
	}
	// One step is a thirtieth of a second unless told otherwise, so 30 updates make a simulated
	// second. The callback is left empty.
	void update(int n = 1, float dt = 1.0f / 30.0f)
	{
		SizedCallback<24> none;
		for (int i = 0; i < n; ++i)
			rozu_crowd_update(crowd, dt, none);
	}
	uint8_t counter(int agent) { return crowd->detour_crowd.getAgent(agent)->active; }

	// Declared first, so it is built before the bytes and outlives them and the mesh, which the
	// destructor's body has freed by then.
	rozu_test::RozuLayer layer;
	rozu_test::ResourceBytes bytes;
	RozuNavMesh* navmesh = nullptr;
	RozuCrowd* crowd = nullptr;
};

TEST_F(RozuCrowdTest, WithSixAgentsOrFewerEveryAgentIsRefreshedInEveryUpdate)
{
	make_crowd(16);
	for (int n = 1; n <= 6; ++n) {
		// Agents join one at a time, so each count from one to six is stepped three times; slots
		// are handed out in rising order.
		ASSERT_EQ(n - 1, add(start_position(n - 1)));
		for (int step = 0; step < 3; ++step) {
			update();
			for (int i = 0; i < n; ++i)
				EXPECT_EQ(1, counter(i)) << n << " agents, agent " << i;
		}
	}
}

// Six refreshes an update over twenty agents cover 6, 12, 18 and then all 20, so four updates are
// enough if the longest waiting go first.
TEST_F(RozuCrowdTest, WithTwentyAgentsEveryAgentIsRefreshedWithinAnyFourUpdates)
{
	make_crowd(32);
	for (int i = 0; i < 20; ++i) {
		ASSERT_EQ(i, add(start_position(i)));
		rozu_crowd_agent_goto(crowd, i, goal_position(i));
	}
	std::vector<std::vector<bool>> refreshed;
	for (int step = 0; step < 24; ++step) {
		update();
		std::vector<bool> now(20);
		int n_refreshed = 0;
		for (int i = 0; i < 20; ++i) {
			now[i] = counter(i) == 1;
			n_refreshed += now[i] ? 1 : 0;
			// An agent refreshed in one update reads 1, then 2, 3 and 4 while it waits, and must
			// be back at 1 in the update after that.
			EXPECT_LE(counter(i), 4) << "agent " << i << " in update " << step;
		}
		// The whole budget has to be spent in every update, neither more nor less.
		EXPECT_EQ(6, n_refreshed) << "update " << step;
		refreshed.push_back(now);
	}
	// Step 3 is the first with three updates before it; from there each window of four updates in
	// a row is checked for each agent.
	for (size_t step = 3; step < refreshed.size(); ++step)
		for (int i = 0; i < 20; ++i)
			EXPECT_TRUE(refreshed[step][i] || refreshed[step - 1][i] || refreshed[step - 2][i] || refreshed[step - 3][i])
			    << "agent " << i << " waited through updates " << step - 3 << " to " << step;
}

TEST_F(RozuCrowdTest, ANewAgentWaitsBehindTheAgentsThatWaitedLonger)
{
	make_crowd(16);
	for (int i = 0; i < 7; ++i)
		add(start_position(i));
	update();
	// Six were handed out, the seventh waits.
	EXPECT_EQ(2, counter(6));
	const int late = add(start_position(7));
	ASSERT_EQ(7, late);
	// A new agent starts at 1, level with those just refreshed, and so gets no turn ahead of agent
	// 6.
	EXPECT_EQ(1, counter(late));
	// Eight agents now share six refreshes. Agent 6, at 2, goes first and five of the earlier six
	// follow, so the late agent waits with one of them and reaches 2. The next update takes these
	// two first.
	update();
	EXPECT_EQ(1, counter(6));
	EXPECT_EQ(2, counter(late));
	update();
	EXPECT_EQ(1, counter(late));
}

TEST_F(RozuCrowdTest, AFreeSlotBetweenAgentsIsSkippedWhenTheyAreListed)
{
	make_crowd(16);
	for (int i = 0; i < 9; ++i)
		add(start_position(i));
	rozu_crowd_remove_agent(crowd, 3);
	update(2);
	rozu::CrowdAgent* listed[16];
	const int n = crowd->detour_crowd.getActiveAgents(listed, 16, false);
	ASSERT_EQ(8, n);
	std::vector<bool> seen(9);
	// Agents lie in one array, so the distance from the agent in slot 0 is the slot number.
	for (int i = 0; i < n; ++i)
		seen[listed[i] - crowd->detour_crowd.getAgent(0)] = true;
	for (int i = 0; i < 9; ++i)
		EXPECT_EQ(i != 3, bool(seen[i])) << i;
	// Longest waiting first.
	for (int i = 1; i < n; ++i)
		EXPECT_GE(listed[i - 1]->active, listed[i]->active);
}

// The agent in slot 3 jumps down the sample level's off-mesh link from the
// platform while slot 1 is free, so that slot 3 is third in the list of agents.
TEST_F(RozuCrowdTest, TheJumpOfTheAgentInSlotThreeMovesThatAgent)
{
	make_crowd(8);
	for (int i = 0; i < 5; ++i)
		add(i == 3 ? Vector3{17.0f, 23.0f, 2.0f} : start_position(i));
	rozu_crowd_remove_agent(crowd, 1);
	ASSERT_TRUE(rozu_crowd_agent_goto(crowd, 3, {22.0f, 17.0f, 0.0f}));
	// With slot 1 free the list is 0, 2, 3, 4. Its entry at index 3 is agent 4, so code that takes
	// a slot number for a list index would move agent 4, which has no goal and must stay where it
	// is.
	const Vector3 still = rozu_crowd_agent_position(crowd, 4);
	bool jumped = false;
	// Allows up to ten simulated seconds to reach the link and stops in the update where the agent
	// steps onto it.
	for (int step = 0; step < 300 && !jumped; ++step) {
		update();
		jumped = crowd->detour_crowd.getAgent(3)->state == DT_CROWDAGENT_STATE_OFFMESH;
	}
	ASSERT_TRUE(jumped);
	const Vector3 before = rozu_crowd_agent_position(crowd, 3);
	update(3);
	EXPECT_GT(distance(before, rozu_crowd_agent_position(crowd, 3)), 0.05f);
	// The jump gets two simulated seconds at most. After it the agent must be walking again near
	// the foot of the link.
	for (int step = 0; step < 60 && crowd->detour_crowd.getAgent(3)->state == DT_CROWDAGENT_STATE_OFFMESH; ++step)
		update();
	EXPECT_EQ(DT_CROWDAGENT_STATE_WALKING, crowd->detour_crowd.getAgent(3)->state);
	EXPECT_LT(distance(Vector3{22.0f, 18.5f, 0.0f}, rozu_crowd_agent_position(crowd, 3)), 0.6f);
	EXPECT_LT(distance(still, rozu_crowd_agent_position(crowd, 4)), 1e-4f);
}

TEST_F(RozuCrowdTest, EachUpdateRecordsTheAgentsAndThePathQueue)
{
	Profiler profiler{memory_globals::debug_allocator(), layer.world.thread_manager()};
	Statistics statistics{memory_globals::default_allocator(), profiler};
	statistics::make_thread_statistics(memory_globals::default_allocator(), statistics);
	// Values become readable only after a submit, so each lookup submits first. A missing name
	// fails the test and gives -1, which no real count can be, instead of reading through a key
	// that does not exist.
	auto value = [&](const char* name) {
		submit_statistics();
		Statistics::Key k = statistics.find(name);
		EXPECT_TRUE(k.exists()) << name;
		return k.exists() ? statistics.data(k).value : -1.0f;
	};
	make_crowd(32);
	for (int i = 0; i < 24; ++i)
		add(start_position(i));
	update();
	EXPECT_EQ(24.0f, value("rozu.num_of_agents"));
	EXPECT_EQ(0.0f, value("rozu.path_slices"));
	EXPECT_EQ(0.0f, value("rozu.path_queue_size"));

	// Goals up on the platform, round the wall and up the ramp, need more than
	// the queue's iterations of one update.
	for (int i = 0; i < 24; ++i)
		rozu_crowd_agent_goto(crowd, i, {15.0f + 0.2f * float(i), 24.0f, 2.0f});
	// The queue may be empty in a single update, so the peaks over thirty updates show that it was
	// used at all.
	float most_slices = 0, most_queued = 0;
	for (int step = 0; step < 30; ++step) {
		update();
		const float slices = value("rozu.path_slices");
		const float queued = value("rozu.path_queue_size");
		// Detour's path queue spends at most 100 iterations in an update and holds at most eight
		// requests.
		EXPECT_LE(slices, 100.0f);
		EXPECT_LE(queued, 8.0f);
		most_slices = std::max(most_slices, slices);
		most_queued = std::max(most_queued, queued);
	}
	EXPECT_GT(most_slices, 0.0f);
	EXPECT_GT(most_queued, 0.0f);
	rozu_crowd_remove_agent(crowd, 0);
	update();
	EXPECT_EQ(23.0f, value("rozu.num_of_agents"));
	// The thread statistics were made over the local statistics object and must go before it does
	// at the end of the scope.
	statistics::delete_thread_statistics(memory_globals::default_allocator());
}

TEST_F(RozuCrowdTest, AFullCrowdRefusesAnAgentAndAFreedSlotIsTakenAgain)
{
	make_crowd(3);
	for (int i = 0; i < 3; ++i)
		EXPECT_EQ(i, add(start_position(i)));
	testing::internal::CaptureStdout();
	EXPECT_EQ(-1, add(start_position(3)));
	EXPECT_NE(std::string::npos, testing::internal::GetCapturedStdout().find("[RozuCrowd] Failed to add agent to crowd!"));
	// Frees slots 2 and 1, in that order; the next agent must get 1, the lower of the two.
	rozu_crowd_remove_agent(crowd, 2);
	rozu_crowd_remove_agent(crowd, 1);
	EXPECT_FALSE(rozu_crowd_agent_active(crowd, 1));
	EXPECT_EQ(1, add(start_position(1)));
	EXPECT_TRUE(rozu_crowd_agent_active(crowd, 1));
}

TEST_F(RozuCrowdTest, AnAgentAwayFromTheMeshStaysIdleWithOneError)
{
	make_crowd(4);
	testing::internal::CaptureStdout();
	// Being away from the mesh is no reason to refuse: the agent still gets slot 0 and counts as
	// active, it just cannot move.
	const int agent = add({100.0f, 100.0f, 50.0f});
	update(3);
	const std::string log = testing::internal::GetCapturedStdout();
	ASSERT_EQ(0, agent);
	const std::string error = "Failed to find valid position for agent. The agent will snap to (0,0,0)!";
	EXPECT_NE(std::string::npos, log.find(error));
	// The first and the last place of the text are the same, so the error was printed once and not
	// again in the three updates.
	EXPECT_EQ(log.find(error), log.rfind(error));
	EXPECT_EQ(CANEAGENT_STATE_IDLE, crowd->rozu_agents[agent].state);
	EXPECT_TRUE(rozu_crowd_agent_active(crowd, agent));
	// No polygon near a target: the order fails quietly.
	const int on_mesh = add(start_position(1));
	// Captures anew after the agent was added, so that only output of the goto itself would show.
	testing::internal::CaptureStdout();
	EXPECT_FALSE(rozu_crowd_agent_goto(crowd, on_mesh, {100.0f, 100.0f, 50.0f}));
	EXPECT_EQ("", testing::internal::GetCapturedStdout());
	EXPECT_EQ(CANEAGENT_STATE_IDLE, crowd->rozu_agents[on_mesh].state);
}

TEST_F(RozuCrowdTest, HaltTakesTypeSevenAndOnlyAdjustGivesTheAgentItsOwnTypeBack)
{
	make_crowd(4);
	const int agent = add(start_position(0), 3);
	// Halting an idle agent changes nothing.
	EXPECT_TRUE(rozu_crowd_agent_halt(crowd, agent));
	EXPECT_EQ(3, crowd->rozu_agents[agent].agent_type);

	ASSERT_TRUE(rozu_crowd_agent_goto(crowd, agent, goal_position(0)));
	EXPECT_EQ(CANEAGENT_STATE_MOVING, crowd->rozu_agents[agent].state);
	// No step yet: no desired velocity, so the halt point is 0.001 beside it.
	const Vector3 p = rozu_crowd_agent_position(crowd, agent);
	EXPECT_TRUE(rozu_crowd_agent_deadstop(crowd, agent));
	EXPECT_EQ(CANEAGENT_STATE_IDLE, crowd->rozu_agents[agent].state);
	EXPECT_EQ(7, crowd->rozu_agents[agent].agent_type);
	// The type is kept twice, in rozu_agents and in Detour's parameters, and path finding uses the
	// latter. Both have to change together.
	EXPECT_EQ(7, crowd->detour_crowd.getAgent(agent)->params.queryFilterType);
	const Vector3 halt = rozu::from_detour(crowd->detour_crowd.getAgent(agent)->targetPos);
	EXPECT_NEAR(p.x + 0.001f, halt.x, 1e-4f);
	EXPECT_NEAR(p.y + 0.001f, halt.y, 1e-4f);

	// A plain goto sets the agent moving again but leaves it at type 7; the adjusted goto further
	// down brings back the 3 it was added with.
	ASSERT_TRUE(rozu_crowd_agent_goto(crowd, agent, goal_position(0)));
	EXPECT_EQ(7, crowd->rozu_agents[agent].agent_type);
	update(10);
	// A moving agent halts a thousandth of its desired velocity ahead.
	const Vector3 v = rozu::from_detour(crowd->detour_crowd.getAgent(agent)->dvel);
	const Vector3 q = rozu_crowd_agent_position(crowd, agent);
	// Makes sure that the agent really wants to move. Near zero the halt point would be the fixed
	// 0.001 offset checked before, and the check below would say nothing about velocity.
	ASSERT_GT(v.x * v.x + v.y * v.y, 0.001f);
	EXPECT_TRUE(rozu_crowd_agent_halt(crowd, agent));
	const Vector3 ahead = rozu::from_detour(crowd->detour_crowd.getAgent(agent)->targetPos);
	EXPECT_NEAR(q.x + 0.001f * v.x, ahead.x, 1e-4f);
	EXPECT_NEAR(q.y + 0.001f * v.y, ahead.y, 1e-4f);

	ASSERT_TRUE(rozu_crowd_agent_adjust_goto(crowd, agent, goal_position(0)));
	EXPECT_EQ(3, crowd->rozu_agents[agent].agent_type);
	EXPECT_EQ(3, crowd->detour_crowd.getAgent(agent)->params.queryFilterType);
	EXPECT_EQ(CANEAGENT_STATE_MOVING, crowd->rozu_agents[agent].state);
}

// An agent put away from the mesh has no polygon near its halt point.
TEST_F(RozuCrowdTest, AHaltWithNoMeshNearTheAgentFailsAndChangesNothing)
{
	make_crowd(4);
	const int agent = add(start_position(0), 3);
	ASSERT_TRUE(rozu_crowd_agent_goto(crowd, agent, goal_position(0)));
	rozu_crowd_set_agent_position(crowd, agent, Vector3{100.0f, 100.0f, 0.0f});
	testing::internal::CaptureStdout();
	// The failed halt must not stop halfway: the agent stays in MOVING with type 3, as the goto
	// left it.
	EXPECT_FALSE(rozu_crowd_agent_halt(crowd, agent));
	EXPECT_NE(std::string::npos, testing::internal::GetCapturedStdout().find("[RozuCrowd] Failed to halt agent."));
	EXPECT_EQ(CANEAGENT_STATE_MOVING, crowd->rozu_agents[agent].state);
	EXPECT_EQ(3, crowd->rozu_agents[agent].agent_type);
}

// The ratio is taken to the maximum speed of 3.5 and held at 1: 1.75 gives 0.5 squared, 0.25,
// while 7.0 would give 4 and comes out as 1.
TEST_F(RozuCrowdTest, ScaledSpeedIsTheSquareOfTheSpeedRatio)
{
	make_crowd(4);
	const int agent = add(start_position(0));
	rozu::CrowdAgent* ag = crowd->detour_crowd.getEditableAgent(agent);
	struct Case {
		float speed;
		float scaled;
	};
	for (Case c : {Case{1.75f, 0.25f}, Case{0.0f, 0.0f}, Case{3.5f, 1.0f}, Case{7.0f, 1.0f}}) {
		// Written in Detour's axes, whose x is the negative of ours and whose z is our y. So -1.75
		// is read back as velocity.x 1.75, and the 1 in z as desired_velocity.y.
		dtVset(ag->nvel, -c.speed, 0.0f, 0.0f);
		// The desired velocity has length 1 in each case, so a scaled speed worked out from it by
		// mistake would not follow the table.
		dtVset(ag->dvel, 0.0f, 0.0f, 1.0f);
		RozuAgentInformation info;
		rozu_crowd_agent_information(crowd, agent, info);
		EXPECT_FLOAT_EQ(c.scaled, info.scaled_speed) << c.speed;
		EXPECT_FLOAT_EQ(c.speed, info.velocity.x);
		EXPECT_FLOAT_EQ(1.0f, info.desired_velocity.y);
	}
}

TEST_F(RozuCrowdTest, FiltersReturnTheMaskTheyReplace)
{
	make_crowd(4);
	// Each call answers with the mask set before it. A fresh filter includes every flag, 0xFFFF,
	// and excludes none, 0.
	EXPECT_EQ(0xFFFF, rozu_crowd_set_include_flags(crowd, 2, 5));
	EXPECT_EQ(5, rozu_crowd_set_include_flags(crowd, 2, 5));
	EXPECT_EQ(5, rozu_crowd_set_include_flags(crowd, 2, 0));
	EXPECT_EQ(0, rozu_crowd_set_exclude_flags(crowd, 2, 256));
	EXPECT_EQ(256, rozu_crowd_set_exclude_flags(crowd, 2, 0));
	// No such filter: nothing to replace.
	EXPECT_EQ(0, rozu_crowd_set_include_flags(crowd, 16, 1));
	// Filters run from 0 to 15; the refused index 16 must not have spilled into the last one.
	EXPECT_EQ(0xFFFF, crowd->detour_crowd.getFilter(15)->getIncludeFlags());
}

TEST_F(RozuCrowdTest, AgentsWalkAroundTheWallToTheirGoals)
{
	make_crowd(8);
	for (int i = 0; i < 4; ++i) {
		add(start_position(i));
		ASSERT_TRUE(rozu_crowd_agent_goto(crowd, i, goal_position(i)));
	}
	// Thirty simulated seconds, in which an agent at 3.5 m/s could cover 105 m, far more than the
	// way round the wall.
	update(900);
	for (int i = 0; i < 4; ++i) {
		const Vector3 p = rozu_crowd_agent_position(crowd, i);
		EXPECT_LT(distance(p, goal_position(i)), 0.5f) << i;
	}
}

TEST_F(RozuCrowdTest, ACrowdIsRefusedAboveOneHundredAndTwentyEightAgents)
{
	struct Case {
		int agents;
		float radius;
		bool made;
	};
	// NAN is listed apart from 0 because it fails every comparison: a test for a radius of zero or
	// less would let it through.
	for (Case c : {Case{128, 0.6f, true}, Case{129, 0.6f, false}, Case{0, 0.6f, false}, Case{-1, 0.6f, false},
	               Case{4, 0.0f, false}, Case{4, NAN, false}}) {
		RozuCrowd* c_crowd = rozu_crowd_create(rozu_allocator(), rozu_navmesh_navmesh(navmesh));
		EXPECT_EQ(c.made, rozu_crowd_init(c_crowd, c.agents, c.radius)) << c.agents << " " << c.radius;
		// A refused crowd holds no agents and must still be fit to be destroyed.
		EXPECT_EQ(c.made ? c.agents : 0, c_crowd->detour_crowd.getAgentCount());
		rozu_crowd_destroy(c_crowd);
	}
}

// Stock Detour crowd and ours, the same agents on the same mesh: with six
// agents or fewer every agent is refreshed in every update, and the two agree
// to the bit.
struct Match {
	int agents;
	float separation;
	float dt;
};

class RozuCrowdMatch : public RozuCrowdTest, public testing::WithParamInterface<Match> {};

TEST_P(RozuCrowdMatch, PositionsEqualStockDetourStepByStep)
{
	const Match m = GetParam();
	make_crowd(8);
	dtCrowd* stock = dtAllocCrowd();
	// Capacity, largest radius and mesh are the same as in make_crowd(8); any difference would
	// make the comparison meaningless.
	ASSERT_TRUE(stock->init(8, 0.6f, rozu_navmesh_navmesh(navmesh)));
	for (int i = 0; i < m.agents; ++i) {
		dtCrowdAgentParams params = agent_params(m.separation);
		ASSERT_EQ(i, rozu_crowd_add_agent(crowd, start_position(i), params, 0));
		float p[3];
		rozu::to_detour(start_position(i), p);
		ASSERT_EQ(i, stock->addAgent(p, &params));
		// Crossing paths: every second agent goes back the other way.
		const Vector3 goal = i % 2 ? start_position(m.agents - 1 - i) + Vector3{0, 0.5f, 0} : goal_position(i);
		// With six agents, agent 1 starts at (3.5, 2.0) and goes to the start of agent 4 plus half
		// a metre, (2.0, 4.0), while agents 0, 2 and 4 head for the far side of the wall.
		ASSERT_TRUE(rozu_crowd_agent_goto(crowd, i, goal));
		float g[3], nearest[3];
		rozu::to_detour(goal, g);
		dtPolyRef ref = 0;
		// Stock Detour wants a polygon and a point on it, which rozu_crowd_agent_goto finds for
		// itself. The search uses the crowd's own extents and filter 0, the type these agents were
		// added with, so both get the same target.
		stock->getNavMeshQuery()->findNearestPoly(g, stock->getQueryExtents(), stock->getFilter(0), &ref, nearest);
		ASSERT_TRUE(stock->requestMoveTarget(i, ref, nearest));
	}
	SizedCallback<24> none;
	for (int step = 0; step < 400; ++step) {
		rozu_crowd_update(crowd, m.dt, none);
		stock->update(m.dt, nullptr);
		for (int i = 0; i < m.agents; ++i) {
			const float* ours = crowd->detour_crowd.getAgent(i)->npos;
			const float* theirs = stock->getAgent(i)->npos;
			// Compared without a tolerance, as a small drift in one step would grow in the next
			// ones. Stopping at the first difference names the step where the two part.
			ASSERT_TRUE(ours[0] == theirs[0] && ours[1] == theirs[1] && ours[2] == theirs[2])
			    << "agent " << i << " in step " << step << ": (" << ours[0] << ", " << ours[1] << ", " << ours[2]
			    << ") against (" << theirs[0] << ", " << theirs[1] << ", " << theirs[2] << ")";
			ASSERT_EQ(0, memcmp(crowd->detour_crowd.getAgent(i)->vel, stock->getAgent(i)->vel, sizeof(float) * 3));
		}
	}
	dtFreeCrowd(stock);
}

// One agent alone, three with separation off, six with it at full weight, and six with a weaker
// one in long steps of a tenth of a second.
INSTANTIATE_TEST_SUITE_P(UpToSixAgents, RozuCrowdMatch,
                         testing::Values(Match{1, 2.0f, 1.0f / 30.0f}, Match{3, 0.0f, 1.0f / 30.0f},
                                         Match{6, 2.0f, 1.0f / 30.0f}, Match{6, 0.5f, 0.1f}));

// A crowd of four slots over the sample level, made in a death test's own
// process, which ends before it would be freed.
struct SampleCrowd {
	rozu_test::RozuLayer layer;
	rozu_test::ResourceBytes bytes{rozu_test::sample_navmesh_set()};
	RozuNavMesh* navmesh = nullptr;
	RozuCrowd* crowd = nullptr;
	SampleCrowd()
	{
		navmesh = rozu_navmesh_create(rozu_allocator(), nullptr, bytes.data(), bytes.size());
		rozu_navmesh_init(navmesh);
		crowd = rozu_crowd_create(rozu_allocator(), rozu_navmesh_navmesh(navmesh));
		rozu_crowd_init(crowd, 4, 0.6f);
	}
};

TEST(RozuCrowdDeathTest, AnAgentTypeOfSixteenIsAsserted)
{
	// The expected text is a regular expression matched against the child's error output, hence
	// the escaped brackets. Sixteen is the first type out of range, 15 the last valid one.
	EXPECT_EXIT(
	    {
		    SampleCrowd sample;
		    RozuCrowd* crowd = sample.crowd;
		    dtCrowdAgentParams params = agent_params();
		    rozu_crowd_add_agent(crowd, start_position(0), params, 16);
	    },
	    testing::ExitedWithCode(1),
	    "Assertion failed: agent_type < DT_CROWD_MAX_QUERY_FILTER_TYPE\n\nInvalid agent type \\(16\\)\\.");
}

// What no public call can set: a filter type of 16 written into an agent.
TEST(RozuCrowdDeathTest, AnAgentWithAFilterTypeOfSixteenIsAssertedInTheUpdate)
{
	// The agent is added with the valid type 0 and changed behind the crowd's back, so the check
	// made on adding cannot catch it and the update's own check must.
	EXPECT_EXIT(
	    {
		    SampleCrowd sample;
		    RozuCrowd* crowd = sample.crowd;
		    dtCrowdAgentParams params = agent_params();
		    int agent = rozu_crowd_add_agent(crowd, start_position(0), params, 0);
		    crowd->detour_crowd.getEditableAgent(agent)->params.queryFilterType = 16;
		    SizedCallback<24> none;
		    rozu_crowd_update(crowd, 0.1f, none);
	    },
	    testing::ExitedWithCode(1),
	    "Assertion failed: ag->params.queryFilterType < DT_CROWD_MAX_QUERY_FILTER_TYPE\n\nDETOUR ASSERT: Invalid filter "
	    "type \\(16\\)!");
}

// Bad indices and types handed to a crowd with reports that return: what each
// call gave back, how many agents there are and the one agent's type and state.
void report_bad_calls()
{
	// Has to be in force before the first bad call, otherwise that call's assertion would end the
	// process with code 1.
	test::ScopedReturningReports reports;
	SampleCrowd sample;
	RozuCrowd* crowd = sample.crowd;
	dtCrowdAgentParams params = agent_params();
	const int agent = rozu_crowd_add_agent(crowd, start_position(0), params, 2);
	const Vector3 goal = goal_position(0);
	struct Case {
		const char* call;
		int result;
	};
	// Detour keeps eight sets of avoidance parameters, numbered 0 to 7, so 8 is the first one out
	// of range.
	dtCrowdAgentParams avoidance = agent_params(2.0f, 8);
	// The calls are made while the array is filled, in the order written. Answers of true and
	// false become 1 and 0 in result.
	const Case cases[] = {
	    {"add type 16", rozu_crowd_add_agent(crowd, start_position(1), params, 16)},
	    {"add avoidance 8", rozu_crowd_add_agent(crowd, start_position(1), avoidance, 0)},
	    {"goto 4", rozu_crowd_agent_goto(crowd, 4, goal)},
	    {"goto -1", rozu_crowd_agent_goto(crowd, -1, goal)},
	    {"adjust 4", rozu_crowd_agent_adjust_goto(crowd, 4, goal)},
	    {"halt 100", rozu_crowd_agent_halt(crowd, 100)},
	    {"active 4", rozu_crowd_agent_active(crowd, 4)},
	    {"include 16", rozu_crowd_set_include_flags(crowd, 16, 1)},
	    {"exclude 200", rozu_crowd_set_exclude_flags(crowd, 200, 1)},
	};
	// These calls are judged only by what they leave behind. The first has a valid agent and a bad
	// type, the others an index one past the four slots.
	rozu_crowd_agent_set_agent_type(crowd, agent, 16);
	rozu_crowd_agent_set_agent_type(crowd, 4, 1);
	rozu_crowd_remove_agent(crowd, 4);
	rozu_crowd_set_agent_position(crowd, 4, goal);
	rozu_crowd_agent_set_move_velocity(crowd, 4, 9.0f);
	std::string out;
	for (const Case& c : cases)
		out += std::string(c.call) + " " + std::to_string(c.result) + ", ";
	int active = 0;
	// Counts over all four slots, so an agent added by one of the refused calls would show as a
	// second one.
	for (int i = 0; i < 4; ++i)
		active += rozu_crowd_agent_active(crowd, i) ? 1 : 0;
	fprintf(stderr, "%sactive %d type %d %d state %d\n", out.c_str(), active, crowd->rozu_agents[agent].agent_type,
	        crowd->detour_crowd.getAgent(agent)->params.queryFilterType, crowd->rozu_agents[agent].state);
	fflush(stderr);
	// Ends the child at once, without destructors, which is why the line is flushed before. The
	// code 0 tells this end from an assertion's 1.
	_exit(0);
}

// What the crowd asserts on comes back as -1, false or 0 when the report
// returns, and the agents are as they were.
TEST(RozuCrowdDeathTest, BadIndicesAndTypesAreReportedAndChangeNothing)
{
	EXPECT_EXIT(report_bad_calls(), testing::ExitedWithCode(0),
	            "add type 16 -1, add avoidance 8 -1, goto 4 0, goto -1 0, adjust 4 0, halt 100 0, active 4 0, include "
	            "16 0, exclude 200 0, active 1 type 2 2 state 1");
}

// Reported on every call; with reports that return, the order still goes out.
TEST(RozuCrowdDeathTest, HandSteeringIsReportedOnEveryCall)
{
	// Two calls give two reports and both answer true. The speed handed in replaces the maximum of
	// 3.5, the agent takes type 7, and its target lies five metres along the direction (1, 0, 0),
	// which gives the offset 5.00 and 0.00.
	EXPECT_EXIT(
	    {
		    test::ScopedReturningReports reports;
		    SampleCrowd sample;
		    RozuCrowd* crowd = sample.crowd;
		    dtCrowdAgentParams params = agent_params();
		    int agent = rozu_crowd_add_agent(crowd, start_position(0), params, 0);
		    const Vector3 p = rozu_crowd_agent_position(crowd, agent);
		    bool first = rozu_crowd_agent_set_manual_velocity(crowd, agent, {1, 0, 0}, 2.0f);
		    bool second = rozu_crowd_agent_set_manual_velocity(crowd, agent, {1, 0, 0}, 2.0f);
		    int reports_seen = 0;
		    for (const std::string& m : test::ConsoleRecorder::messages)
			    reports_seen += m.find("Assertion failed: false\n\n[rozu_crowd] set manual velocity is deprecated.") !=
			                            std::string::npos
			                        ? 1
			                        : 0;
		    const Vector3 target = rozu::from_detour(crowd->detour_crowd.getAgent(agent)->targetPos);
		    fprintf(stderr, "reports %d results %d %d speed %.2f type %d state %d offset %.2f %.2f\n", reports_seen,
		            first, second, crowd->detour_crowd.getAgent(agent)->params.maxSpeed,
		            crowd->rozu_agents[agent].agent_type, crowd->rozu_agents[agent].state, target.x - p.x,
		            target.y - p.y);
		    fflush(stderr);
		    _exit(0);
	    },
	    testing::ExitedWithCode(0), "reports 2 results 1 1 speed 2.00 type 7 state 4 offset 5.00 0.00");
}

}  // namespace
