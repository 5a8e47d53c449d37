#pragma once
// The physics kit's math types: vectors, quaternions, rigid transforms and 3x3
// matrices stored by columns. Transforms compose like functions: (a * b)
// applied to a point applies b first, then a.

#include <cmath>
#include <cstdint>

namespace platform::physics {

struct Vec3 {
	float x = 0, y = 0, z = 0;

	Vec3() = default;
	constexpr Vec3(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}

	Vec3 operator+(const Vec3& v) const { return {x + v.x, y + v.y, z + v.z}; }
	Vec3 operator-(const Vec3& v) const { return {x - v.x, y - v.y, z - v.z}; }
	Vec3 operator-() const { return {-x, -y, -z}; }
	Vec3 operator*(float s) const { return {x * s, y * s, z * s}; }
	Vec3 operator/(float s) const { return {x / s, y / s, z / s}; }
	Vec3& operator+=(const Vec3& v) { x += v.x; y += v.y; z += v.z; return *this; }
	Vec3& operator-=(const Vec3& v) { x -= v.x; y -= v.y; z -= v.z; return *this; }
	Vec3& operator*=(float s) { x *= s; y *= s; z *= s; return *this; }
	bool operator==(const Vec3& v) const { return x == v.x && y == v.y && z == v.z; }
	bool operator!=(const Vec3& v) const { return !(*this == v); }
	float operator[](int i) const { return (&x)[i]; }
	float& operator[](int i) { return (&x)[i]; }

	float dot(const Vec3& v) const { return x * v.x + y * v.y + z * v.z; }
	Vec3 cross(const Vec3& v) const { return {y * v.z - z * v.y, z * v.x - x * v.z, x * v.y - y * v.x}; }
	float magnitude_squared() const { return dot(*this); }
	float magnitude() const { return std::sqrt(magnitude_squared()); }
	// The unit vector, or zero for a zero vector.
	Vec3 get_normalized() const;
	Vec3 multiply(const Vec3& v) const { return {x * v.x, y * v.y, z * v.z}; }
	bool is_finite() const { return std::isfinite(x) && std::isfinite(y) && std::isfinite(z); }
	bool is_zero() const { return x == 0 && y == 0 && z == 0; }
};

inline Vec3 operator*(float s, const Vec3& v) { return v * s; }

struct Quat {
	float x = 0, y = 0, z = 0, w = 1;

	Quat() = default;
	constexpr Quat(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}
	// Rotation by angle radians about a unit axis.
	Quat(float angle, const Vec3& unit_axis);

	Quat operator*(const Quat& q) const;
	bool operator==(const Quat& q) const { return x == q.x && y == q.y && z == q.z && w == q.w; }
	bool operator!=(const Quat& q) const { return !(*this == q); }

	float magnitude_squared() const { return x * x + y * y + z * z + w * w; }
	float magnitude() const { return std::sqrt(magnitude_squared()); }
	Quat get_normalized() const;
	Quat get_conjugate() const { return {-x, -y, -z, w}; }
	Vec3 rotate(const Vec3& v) const;
	Vec3 rotate_inv(const Vec3& v) const;
	bool is_finite() const { return std::isfinite(x) && std::isfinite(y) && std::isfinite(z) && std::isfinite(w); }
	// Finite and of unit length within 1e-4.
	bool is_unit() const;
	// Finite and of unit length within 1e-2: what the kit accepts as a rotation.
	bool is_sane() const;
	bool is_identity() const { return x == 0 && y == 0 && z == 0 && w == 1; }
};

// Inline: poses are converted, multiplied and checked for every body every step.
inline Quat Quat::operator*(const Quat& q) const
{
	return {w * q.x + q.w * x + y * q.z - q.y * z, w * q.y + q.w * y + z * q.x - q.z * x,
	        w * q.z + q.w * z + x * q.y - q.x * y, w * q.w - x * q.x - y * q.y - z * q.z};
}

inline Quat Quat::get_normalized() const
{
	float m = magnitude();
	if (!(m > 0))
		return Quat();
	float s = 1.0f / m;
	return {x * s, y * s, z * s, w * s};
}

inline Vec3 Quat::rotate(const Vec3& v) const
{
	// v + 2w (u x v) + 2 u x (u x v), u the vector part.
	Vec3 u(x, y, z);
	Vec3 t = u.cross(v) * 2.0f;
	return v + t * w + u.cross(t);
}

inline Vec3 Quat::rotate_inv(const Vec3& v) const { return get_conjugate().rotate(v); }

inline bool Quat::is_unit() const { return is_finite() && std::fabs(magnitude() - 1.0f) < 1e-4f; }

struct Transform {
	Quat q;
	Vec3 p;

	Transform() = default;
	explicit Transform(const Vec3& p_) : p(p_) {}
	explicit Transform(const Quat& q_) : q(q_) {}
	Transform(const Vec3& p_, const Quat& q_) : q(q_), p(p_) {}

	Transform operator*(const Transform& t) const { return {q.rotate(t.p) + p, q * t.q}; }
	bool operator==(const Transform& t) const { return q == t.q && p == t.p; }
	bool operator!=(const Transform& t) const { return !(*this == t); }

	Vec3 transform(const Vec3& v) const { return q.rotate(v) + p; }
	Vec3 transform_inv(const Vec3& v) const { return q.rotate_inv(v - p); }
	Vec3 rotate(const Vec3& v) const { return q.rotate(v); }
	Transform get_inverse() const
	{
		Quat qi = q.get_conjugate();
		return {qi.rotate(-p), qi};
	}
	Transform get_normalized() const { return {p, q.get_normalized()}; }
	// Finite position and a unit rotation: what every pose given to the kit must be.
	bool is_valid() const { return p.is_finite() && q.is_unit(); }
	bool is_sane() const { return p.is_finite() && q.is_sane(); }
	bool is_finite() const { return p.is_finite() && q.is_finite(); }
};

// A 3x3 matrix of three columns.
struct Mat33 {
	Vec3 column0{1, 0, 0}, column1{0, 1, 0}, column2{0, 0, 1};

	Mat33() = default;
	Mat33(const Vec3& c0, const Vec3& c1, const Vec3& c2) : column0(c0), column1(c1), column2(c2) {}
	explicit Mat33(const Quat& q);
	static Mat33 diagonal(const Vec3& d) { return {{d.x, 0, 0}, {0, d.y, 0}, {0, 0, d.z}}; }

	const Vec3& operator[](int i) const { return (&column0)[i]; }
	Vec3& operator[](int i) { return (&column0)[i]; }
	Vec3 operator*(const Vec3& v) const { return column0 * v.x + column1 * v.y + column2 * v.z; }
	Mat33 operator*(const Mat33& m) const { return {*this * m.column0, *this * m.column1, *this * m.column2}; }
	Mat33 operator+(const Mat33& m) const { return {column0 + m.column0, column1 + m.column1, column2 + m.column2}; }
	Mat33 operator*(float s) const { return {column0 * s, column1 * s, column2 * s}; }
	Mat33 get_transpose() const;
	float determinant() const { return column0.dot(column1.cross(column2)); }
};

struct Vec4 {
	float x = 0, y = 0, z = 0, w = 0;

	Vec4() = default;
	constexpr Vec4(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}
	bool operator==(const Vec4& v) const { return x == v.x && y == v.y && z == v.z && w == v.w; }
};

// A 4x4 matrix of four columns; a point p maps to column0 p.x + column1 p.y +
// column2 p.z + column3.
struct Mat44 {
	Vec4 column0{1, 0, 0, 0}, column1{0, 1, 0, 0}, column2{0, 0, 1, 0}, column3{0, 0, 0, 1};

	Mat44() = default;
	Mat44(const Vec4& c0, const Vec4& c1, const Vec4& c2, const Vec4& c3)
	    : column0(c0), column1(c1), column2(c2), column3(c3)
	{
	}
	const Vec4& operator[](int i) const { return (&column0)[i]; }
	Vec4& operator[](int i) { return (&column0)[i]; }
};

// The rotation of a 3x3 rotation matrix (orthonormal columns, determinant 1).
Quat quat_from_mat33(const Mat33& m);

// An axis-aligned box.
struct Bounds3 {
	Vec3 minimum, maximum;
};

}  // namespace platform::physics
