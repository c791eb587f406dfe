// SPDX-License-Identifier: UNLICENSED
pragma solidity 0.8.37;

interface TestToken {
    function transfer(address to, uint256 amount) external returns (bool);
    function transferFrom(address from, address to, uint256 amount) external returns (bool);
}

// The club's treasury as the payment tests need it: deposits that name a
// reference, withdrawals by a wallet holding the payout role, a pause flag,
// a per-withdrawal maximum and a remaining allowance. The set* and emitRaw
// functions are open hooks that let a test put the treasury in any state the
// server must handle, valid or not.
contract TestTreasury {
    bytes32 public constant PAYOUT_ROLE = keccak256("PAYOUT_ROLE");

    address public immutable USDC;
    address public defaultAdmin;
    uint256 public maximumWithdrawal;
    uint256 public remainingWithdrawalAllowance;
    mapping(bytes32 => uint256) public withdrawalStatus;

    // Returned as raw words so that a hook can make them answer any value.
    uint256 private chainIdWord;
    uint256 private pausedWord;
    mapping(bytes32 => mapping(address => bool)) private roles;

    event Deposited(bytes32 indexed depositReference, address indexed payer, uint256 amount);
    event Withdrawn(bytes32 indexed id, address indexed recipient, uint256 amount, address indexed wallet);

    constructor(address token, uint256 chainId) {
        USDC = token;
        chainIdWord = chainId;
        defaultAdmin = msg.sender;
        maximumWithdrawal = type(uint256).max;
        remainingWithdrawalAllowance = type(uint256).max;
    }

    function CHAIN_ID() external view returns (uint256) {
        return chainIdWord;
    }

    function paused() external view returns (uint256) {
        return pausedWord;
    }

    function hasRole(bytes32 role, address account) external view returns (bool) {
        return roles[role][account];
    }

    // The payer approves the treasury for amount first.
    function deposit(bytes32 depositReference, uint256 amount) external {
        require(pausedWord == 0, "paused");
        require(depositReference != bytes32(0), "no reference");
        require(amount != 0, "no amount");
        require(TestToken(USDC).transferFrom(msg.sender, address(this), amount), "transfer failed");
        emit Deposited(depositReference, msg.sender, amount);
    }

    function withdraw(bytes32 id, address recipient, uint256 amount, uint64 deadline) external {
        require(roles[PAYOUT_ROLE][msg.sender], "not a payout wallet");
        require(pausedWord == 0, "paused");
        require(block.timestamp <= deadline, "deadline passed");
        require(withdrawalStatus[id] == 0, "id already used");
        require(amount <= maximumWithdrawal, "above the maximum");
        require(amount <= remainingWithdrawalAllowance, "above the allowance");
        withdrawalStatus[id] = 1;
        remainingWithdrawalAllowance -= amount;
        require(TestToken(USDC).transfer(recipient, amount), "transfer failed");
        emit Withdrawn(id, recipient, amount, msg.sender);
    }

    // Hooks.

    function grantRole(bytes32 role, address account) external {
        roles[role][account] = true;
    }

    function revokeRole(bytes32 role, address account) external {
        roles[role][account] = false;
    }

    function setPaused(uint256 word) external {
        pausedWord = word;
    }

    function setChainId(uint256 word) external {
        chainIdWord = word;
    }

    function setDefaultAdmin(address admin) external {
        defaultAdmin = admin;
    }

    function setLimits(uint256 maximum, uint256 remaining) external {
        maximumWithdrawal = maximum;
        remainingWithdrawalAllowance = remaining;
    }

    function setWithdrawalStatus(bytes32 id, uint256 status) external {
        withdrawalStatus[id] = status;
    }

    // Emits a log with up to four topics exactly as given.
    function emitRaw(bytes32[] calldata topics, bytes calldata data) external {
        require(topics.length <= 4, "too many topics");
        bytes memory body = data;
        uint256 n = topics.length;
        bytes32 t0 = n > 0 ? topics[0] : bytes32(0);
        bytes32 t1 = n > 1 ? topics[1] : bytes32(0);
        bytes32 t2 = n > 2 ? topics[2] : bytes32(0);
        bytes32 t3 = n > 3 ? topics[3] : bytes32(0);
        assembly {
            let p := add(body, 32)
            let len := mload(body)
            switch n
            case 0 { log0(p, len) }
            case 1 { log1(p, len, t0) }
            case 2 { log2(p, len, t0, t1) }
            case 3 { log3(p, len, t0, t1, t2) }
            default { log4(p, len, t0, t1, t2, t3) }
        }
    }
}
