// The engine's script base classes, as much of them as the fixture game
// needs: the host plays the engine and calls the script messages.
namespace UnityEngine
{
    public class Object
    {
    }

    public class MonoBehaviour : Object
    {
    }
}
